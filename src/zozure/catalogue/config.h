// The check catalogue: everything a pass needs to know about the service and the web filters it
// may meet. Loaded once at start-up from the built-in network-checks.json, read-only afterwards
// and shared by every task without a lock. Lists keep the file's order, which decides ties.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zozure/base/error.h"

namespace zozure {

// The answer, a JSON object, must hold Key with the text Value.
struct Canary {
  std::string Key;
  std::string Value;
};

// What an endpoint's answer must show.
struct Expect {
  int64_t Status = 0;                  // read, not compared by any rule
  std::vector<std::string> JSONKeys;   // keys the answer (a JSON object) must hold
  std::optional<zozure::Canary> Canary;  // none: no canary test
};

// One service host.
struct HostDef {
  std::string ID;     // row id, unique in the catalogue
  std::string Group;  // "kelva" or "optional"
  std::string URL;    // the HTTPS URL to fetch
  bool Required = false;
  std::string Cors;   // the raw JSON text of "cors" as it stands in the document
  zozure::Expect Expect;

  // The host name of URL: no port, no IPv6 brackets; empty when the URL does not parse.
  std::string Host() const;
};

struct FilterSignals {
  std::vector<std::string> Issuer;        // texts found in forged certificate issuers
  std::vector<std::string> BlockPage;     // texts found in block pages
  std::vector<std::string> Headers;       // answer header names
  std::vector<std::string> DNSSinkholes;  // IP addresses in text form
  bool PlainHTTP = false;                 // "plainHttpOnly"; read, consulted by no rule
};

struct Advice {
  std::string FR;
  std::string EN;
};

// One known web filter or inspecting proxy.
struct FilterDef {
  std::string ID;
  std::string Name;
  FilterSignals Signals;
  zozure::Advice Advice;
};

struct AppDef {
  std::string Origin;  // scheme and host, no trailing slash
  std::string Path;    // path of the network-check endpoint
  zozure::Expect Expect;
};

struct ControlDef {
  std::string URL;
  std::string Mode;  // read, not used
};

struct RangeProbe {
  std::string Path;
  int64_t First = 0;
  int64_t Last = 0;
  int64_t ExpectStat = 0;
  int64_t ExpectBytes = 0;
};

struct WasmProbe {
  std::string Path;
  std::string ContentType;
};

struct DownloadProbe {
  std::string Path;
  double MinMbps = 0;
};

struct WebsocketProbe {
  std::string URL;
  int64_t CloseCodeFrom = 0;
  int64_t CloseCodeTo = 0;
};

struct ClockProbe {
  int64_t WarnSeconds = 0;
  int64_t FailSeconds = 0;  // read, not consulted
};

struct Timeouts {
  int64_t Host = 0;      // milliseconds
  int64_t Socket = 0;    // milliseconds
  int64_t Download = 0;  // milliseconds
  // One proxy look-up (a PAC script, its download, automatic discovery), in milliseconds; past it the
  // look-up counts as failed.
  int64_t ProxyLookup = 0;
};

struct Probes {
  RangeProbe Range;
  WasmProbe Wasm;
  DownloadProbe Download;
  WebsocketProbe Websocket;
  ClockProbe Clock;
  Timeouts TimeoutsMs;
  int64_t FastFailureMs = 0;
  // The network's DNS answers slowly when the pass's typical look-up takes longer than this, in
  // milliseconds; 0: never judged slow.
  int64_t DNSSlowMs = 0;
};

struct Config {
  int64_t Version = 0;
  AppDef App;
  std::vector<HostDef> Hosts;
  ControlDef Control;
  zozure::Probes Probes;
  std::vector<FilterDef> Filters;

  // App.Origin followed directly by path (no slash added or removed).
  std::string AppURL(std::string_view path) const;
  // The first filter whose ID equals id exactly, or nullptr.
  const FilterDef* Filter(std::string_view id) const;
};

// Reads a catalogue document. Errors: "network-checks.json: <reader's message>" (the reader's error
// is the cause) when the data is not JSON or a value has the wrong kind; "network-checks.json
// version N is not supported (expected 1)" when the version is not 1 (a missing version reads 0).
[[nodiscard]] Expected<Config> LoadConfig(std::string_view data);

// LoadConfig of the built-in document.
[[nodiscard]] Expected<Config> DefaultConfig();

}  // namespace zozure
