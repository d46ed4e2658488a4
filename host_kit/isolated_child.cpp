#include "host_kit/isolated_child.h"

#if defined(_WIN32)
#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>

namespace {

struct Handshake {
  HANDLE records = INVALID_HANDLE_VALUE;
  std::string key;
  bool valid = false;
};

HANDLE handleFrom(unsigned long long value) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)); }

// The process that started this one, from the system's own record of it; 0 when unknown.
unsigned long parentProcessId() {
  using Query = LONG(WINAPI*)(HANDLE, PROCESSINFOCLASS, void*, ULONG, ULONG*);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, "NtQueryInformationProcess") : nullptr;
  if (found == nullptr) return 0;
  const Query query = reinterpret_cast<Query>(reinterpret_cast<void (*)()>(found));
  PROCESS_BASIC_INFORMATION basic{};
  if (query(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0) return 0;
  return static_cast<unsigned long>(basic.InheritedFromUniqueProcessId);
}

// True when `proof` is a pipe this process's parent made, holding `key` and no more.
bool provenBy(HANDLE proof, const std::string& key) {
  if (GetFileType(proof) != FILE_TYPE_PIPE) return false;
  ULONG maker = 0;
  const unsigned long parent = parentProcessId();
  if (parent == 0 || !GetNamedPipeServerProcessId(proof, &maker) || maker != parent) return false;
  char held[33];
  DWORD got = 0, available = 0;
  // Peeked first: a read from a pipe holding less would wait for a writer that may never write.
  if (!PeekNamedPipe(proof, nullptr, 0, nullptr, &available, nullptr) || available != key.size()) return false;
  if (!ReadFile(proof, held, sizeof held, &got, nullptr) || got != key.size()) return false;
  return std::string(held, got) == key;
}

// "RECORDS:PROOF:KEY", the handles in decimal and the key 32 hexadecimal digits.
Handshake readHandshake() {
  Handshake handshake;
  wchar_t text[128];
  const DWORD length = GetEnvironmentVariableW(isolatedChildVariable, text, 128);
  SetEnvironmentVariableW(isolatedChildVariable, nullptr);
  // The C runtime keeps a copy of its own, which the module could read.
  _wputenv_s(isolatedChildVariable, L"");
  if (length == 0 || length >= 128) return handshake;
  wchar_t* end = nullptr;
  const unsigned long long records = std::wcstoull(text, &end, 10);
  if (end == text || *end != L':') return handshake;
  const wchar_t* proofText = end + 1;
  const unsigned long long proof = std::wcstoull(proofText, &end, 10);
  if (end == proofText || *end != L':') return handshake;
  std::string key;
  for (const wchar_t* c = end + 1; *c != 0; ++c) {
    if (!((*c >= L'0' && *c <= L'9') || (*c >= L'a' && *c <= L'f'))) return handshake;
    key += static_cast<char>(*c);
  }
  if (key.size() != 32) return handshake;
  if (GetFileType(handleFrom(records)) != FILE_TYPE_PIPE) return handshake;
  const bool proven = provenBy(handleFrom(proof), key);
  // Whatever it was, the module's own processes get none of it.
  SetHandleInformation(handleFrom(records), HANDLE_FLAG_INHERIT, 0);
  if (proven) CloseHandle(handleFrom(proof));
  if (!proven) return handshake;
  handshake.records = handleFrom(records);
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

void* isolatedChildProof(const std::string& key) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &inherited, 0)) return nullptr;
  DWORD written = 0;
  const bool held = WriteFile(write, key.data(), static_cast<DWORD>(key.size()), &written, nullptr) && written == key.size();
  CloseHandle(write);
  if (held) return read;
  CloseHandle(read);
  return nullptr;
}

std::string isolatedChildHandshake(void* records, void* proof, const std::string& key) {
  const auto number = [](void* handle) {
    return std::to_string(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle)));
  };
  return number(records) + ":" + number(proof) + ":" + key;
}

#else

bool isIsolatedChild() { return false; }

#endif
