#include "host_kit/isolated_child.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>

namespace {

struct Handshake {
  HANDLE records = INVALID_HANDLE_VALUE;
  std::string key;
  bool valid = false;
};

// "HANDLE:KEY", the handle in decimal and the key 32 hexadecimal digits.
Handshake readHandshake() {
  Handshake handshake;
  wchar_t text[128];
  const DWORD length = GetEnvironmentVariableW(isolatedChildVariable, text, 128);
  SetEnvironmentVariableW(isolatedChildVariable, nullptr);
  // The C runtime keeps a copy of its own, which the module could read.
  _wputenv_s(isolatedChildVariable, L"");
  if (length == 0 || length >= 128) return handshake;
  wchar_t* end = nullptr;
  const unsigned long long value = std::wcstoull(text, &end, 10);
  if (end == text || *end != L':') return handshake;
  std::string key;
  for (const wchar_t* c = end + 1; *c != 0; ++c) {
    if (!((*c >= L'0' && *c <= L'9') || (*c >= L'a' && *c <= L'f'))) return handshake;
    key += static_cast<char>(*c);
  }
  if (key.size() != 32) return handshake;
  const HANDLE records = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  if (GetFileType(records) != FILE_TYPE_PIPE) return handshake;
  // The module's own processes get none of it.
  SetHandleInformation(records, HANDLE_FLAG_INHERIT, 0);
  handshake.records = records;
  handshake.key = key;
  handshake.valid = true;
  return handshake;
}

const Handshake& handshake() {
  static const Handshake read = readHandshake();
  return read;
}

}  // namespace

bool isIsolatedChild() { return handshake().valid; }
void* isolatedChildRecords() { return handshake().records; }
const std::string& isolatedChildKey() { return handshake().key; }

std::string isolatedChildHandshake(void* records, const std::string& key) {
  return std::to_string(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(records))) + ":" + key;
}

#else

bool isIsolatedChild() { return false; }

#endif
