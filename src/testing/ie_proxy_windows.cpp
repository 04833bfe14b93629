// The proxy settings record in the current user's registry.
#include <gtest/gtest.h>
#include <windows.h>

#include "testing/ie_proxy.h"

namespace zozure::testing {
namespace {

constexpr const wchar_t* kConnections = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr const wchar_t* kValue = L"DefaultConnectionSettings";
constexpr uint32_t kRecordVersion = 0x46;  // the version the settings dialog writes

void putWord(std::vector<unsigned char>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void putText(std::vector<unsigned char>& out, const std::string& s) {
  putWord(out, static_cast<uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

std::optional<std::vector<unsigned char>> readRecord(HKEY key) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, kValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::vector<unsigned char> data(size);
  if (RegQueryValueExW(key, kValue, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return std::nullopt;
  data.resize(size);
  return data;
}

bool writeRecord(HKEY key, const std::vector<unsigned char>& data) {
  return RegSetValueExW(key, kValue, 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
}

struct KeyOwner {
  HKEY key = nullptr;
  bool created = false;  // the key did not exist before
  KeyOwner() {
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key,
                        &disposition) != ERROR_SUCCESS)
      key = nullptr;
    created = key != nullptr && disposition == REG_CREATED_NEW_KEY;
  }
  ~KeyOwner() {
    if (key != nullptr) RegCloseKey(key);
  }
};

}  // namespace

// The record: version, change counter, flags, then the manual list, the bypass list and the PAC
// URL, each as a little-endian length and its bytes (no NUL), then fields this record leaves zero.
std::vector<unsigned char> IEProxyRecord(const IEProxySettings& s, uint32_t counter) {
  std::vector<unsigned char> out;
  putWord(out, kRecordVersion);
  putWord(out, counter);
  putWord(out, s.Flags);
  putText(out, s.Proxy);
  putText(out, s.Bypass);
  putText(out, s.AutoConfigURL);
  out.resize(out.size() + 32, 0);
  return out;
}

ScopedIEProxy::ScopedIEProxy(const IEProxySettings& s) { put(s, {}); }

ScopedIEProxy::ScopedIEProxy(const std::vector<unsigned char>& raw) { put(std::nullopt, raw); }

void ScopedIEProxy::put(const std::optional<IEProxySettings>& s, const std::vector<unsigned char>& raw) {
  KeyOwner k;
  if (k.key == nullptr) {
    ADD_FAILURE() << "cannot open the current user's connection settings";
    return;
  }
  createdKey_ = k.created;
  previous_ = readRecord(k.key);
  // The counter grows with every change, as when the settings dialog saves.
  uint32_t counter = 1;
  if (previous_ && previous_->size() >= 8)
    counter = (static_cast<uint32_t>((*previous_)[4]) | static_cast<uint32_t>((*previous_)[5]) << 8 |
               static_cast<uint32_t>((*previous_)[6]) << 16 | static_cast<uint32_t>((*previous_)[7]) << 24) +
              1;
  set_ = writeRecord(k.key, s ? IEProxyRecord(*s, counter) : raw);
  if (!set_) ADD_FAILURE() << "cannot write the current user's connection settings";
}

ScopedIEProxy::~ScopedIEProxy() {
  if (!set_) return;
  KeyOwner k;
  bool restored = k.key != nullptr &&
                  (previous_ ? writeRecord(k.key, *previous_) : RegDeleteValueW(k.key, kValue) == ERROR_SUCCESS);
  if (!restored) ADD_FAILURE() << "cannot restore the current user's connection settings";
  if (restored && createdKey_) {
    RegCloseKey(k.key);
    k.key = nullptr;
    RegDeleteKeyW(HKEY_CURRENT_USER, kConnections);  // it was made for this record
  }
}

}  // namespace zozure::testing
