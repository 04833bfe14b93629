// The ticket API client: a challenge, its proof of work, and the ticket with the report attached.
#include "zozure/report/ticket.h"

#include <cstdint>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zozure/base/base64.h"
#include "zozure/base/deployment.h"
#include "zozure/base/jsonin.h"
#include "zozure/base/jsonout.h"
#include "zozure/base/unicode.h"
#include "zozure/report/cloud_client.h"
#include "zozure/report/human_proof.h"

namespace zozure {
namespace {

// The challenge as the cloud sends it; keys it has beyond these are dropped.
struct humanProofChallenge {
  int64_t V = 0;
  std::string Salt;
  int64_t Difficulty = 0;
  int64_t ExpiresAt = 0;
  std::string Signature;
};

// Reads the challenge object: a missing or null key keeps its zero value, a key of the wrong
// type makes the challenge unreadable.
Expected<humanProofChallenge> readChallenge(const std::string& body) {
  auto j = ParseJSON(body);
  if (j.is_discarded()) return Fail("challenge unreadable: not JSON");
  if (!j.is_object()) return Fail("challenge unreadable: not an object");
  humanProofChallenge ch;
  auto integer = [&j](const char* key, int64_t& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_number_integer()) return false;
    if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
    out = it->get<int64_t>();
    return true;
  };
  auto text = [&j](const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!integer("v", ch.V) || !text("salt", ch.Salt) || !integer("difficulty", ch.Difficulty) ||
      !integer("expiresAt", ch.ExpiresAt) || !text("signature", ch.Signature))
    return Fail("challenge unreadable: a key of the wrong type");
  return ch;
}

std::string apiBase(const std::string& url) {
  if (!url.empty() && url.back() == '/') return url.substr(0, url.size() - 1);
  return url;
}

}  // namespace

Expected<std::string> TicketClient::humanProof(const Context& ctx) const {
  CloudRequest req;
  req.Method = "GET";
  req.URL = apiBase(APIURL) + "/human-proof/challenge";
  req.Headers = {{"Accept", "application/json"}};
  req.TimeoutMs = TimeoutMs;
  req.MaxBody = 4096;
  req.Roots = Roots;
  auto answer = CloudDo(ctx, req);
  if (!answer.has_value()) return Fail(answer.error());
  if (answer->Status != 200) return Fail(fmt::format("challenge answered {}", answer->Status));
  auto ch = readChallenge(answer->Body);
  if (!ch.has_value()) return Fail(ch.error());
  if (ch->V != 1 || ch->Salt.size() != 32 || ch->Difficulty < 1 || ch->Difficulty > 32)
    return Fail("challenge this client cannot solve");
  Context proofCtx = ProofLimit ? ctx.WithTimeout(*ProofLimit) : ctx.WithCancel();
  CancelOnExit proofDone(proofCtx);
  auto counter = SolveHumanProof(proofCtx, ch->Salt, static_cast<int>(ch->Difficulty));
  if (!counter.has_value()) return Fail(counter.error());

  nlohmann::ordered_json challenge;
  challenge["v"] = ch->V;
  challenge["salt"] = ch->Salt;
  challenge["difficulty"] = ch->Difficulty;
  challenge["expiresAt"] = ch->ExpiresAt;
  challenge["signature"] = ch->Signature;
  nlohmann::ordered_json proof;
  proof["challenge"] = std::move(challenge);
  proof["counter"] = *counter;
  proof["v"] = 1;
  return EncodeBase64(DumpJSON(proof));
}

Expected<std::string> TicketClient::CreateTicket(const Context& ctx, std::string_view email, std::string_view message,
                                                 std::string_view locale, const CompactReport& report) const {
  const std::string fixed(TicketNotCreated);
  if (!ValidEmail(email)) return Fail(fixed);
  Context limited = ctx.WithTimeout(std::chrono::seconds(20));
  CancelOnExit done(limited);

  auto proof = humanProof(limited);
  if (!proof.has_value()) return Fail(Wrap(fixed, proof.error()));

  CompactReport attached = report;
  attached.Trigger.clear();
  nlohmann::ordered_json context;
  context["locale"] = std::string(locale);
  context["networkCheck"] = ReportJSON(attached);
  context["source"] = "network-check-exe";
  nlohmann::ordered_json ticket;
  ticket["category"] = "bug";
  ticket["context"] = std::move(context);
  ticket["email"] = std::string(TrimSpace(email));
  ticket["humanProof"] = *proof;
  ticket["message"] = std::string(message);

  CloudRequest req;
  req.Method = "POST";
  req.URL = apiBase(APIURL) + "/support-tickets";
  req.Headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
  req.Body = DumpJSON(ticket);
  req.TimeoutMs = TimeoutMs;
  req.MaxBody = 65536;
  req.Roots = Roots;
  auto answer = CloudDo(limited, req);
  if (!answer.has_value()) return Fail(Wrap(fixed, answer.error()));
  if (answer->Status < 200 || answer->Status > 299)
    return Fail(Error(fmt::format("{}: status {}", fixed, answer->Status)));
  auto j = ParseJSON(answer->Body);
  std::string id;
  if (j.is_object()) {
    auto data = j.find("data");
    if (data != j.end() && data->is_object()) {
      auto pid = data->find("publicId");
      if (pid != data->end() && pid->is_string()) id = pid->get<std::string>();
    }
  }
  if (id.empty()) return Fail(Error(fixed + ": unreadable answer"));
  return id;
}

TicketClient NewTicketClient() {
  TicketClient c;
  c.APIURL = std::string(deployment::CloudOrigin) + "/api";
  return c;
}

}  // namespace zozure
