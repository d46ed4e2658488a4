// The binary contract between a host and a module library: the records that cross the
// library boundary, the opcodes in both directions and the signatures of every C entry.
//
// Layout: on 32-bit Windows every record has the exact size and offsets the host expects;
// the static_asserts below pin them. On 64-bit builds pointer and function fields widen to
// 8 bytes, every other field keeps its 32-bit type, and natural alignment places them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#if defined(_WIN32)
#define TANVELLE_CDECL __cdecl
#else
#define TANVELLE_CDECL
#endif

#if defined(__i386__) || defined(_M_IX86)
#define TANVELLE_32BIT_LAYOUT 1
#else
#define TANVELLE_32BIT_LAYOUT 0
#endif

extern "C" {

struct InterfaceBlock;
struct HostEvent;

// Host -> module. Called by the host on its own threads. `opt` is used by SetSampleRate only.
typedef intptr_t(TANVELLE_CDECL* DispatchEntry)(InterfaceBlock* block, int32_t opcode, int32_t index,
                                                int32_t value, void* ptr, float opt);
// Host -> module. `object` is the block's `object` field, not the block.
typedef void(TANVELLE_CDECL* EventEntry)(void* object, HostEvent* event);
// Host -> module. Produces samples [start, start + count) of every pin buffer. `object` is the
// block's `object` field.
typedef void(TANVELLE_CDECL* ProcessRoutine)(void* object, int32_t start, int32_t count);

// Module -> host. Handed to makeModule; may be null, in which case the module sends nothing.
// The module always passes opt = 0 and zero for every argument an opcode does not use.
typedef intptr_t(TANVELLE_CDECL* HostCallback)(InterfaceBlock* block, int32_t opcode, int32_t index,
                                               int32_t value, void* ptr, float opt);

// The target of a DeferredCall event: the address of a plain function that takes the module
// object (the block's `object` field). A plain function has one representation on every
// compiler, unlike a pointer to a member function, so host and module always agree on it.
typedef void(TANVELLE_CDECL* DeferredOperation)(void* object);

constexpr uint32_t InterfaceBlockMagic = 0x5345504C;  // "LPES" in memory order
constexpr int32_t InterfaceBlockVersion = 1;

// The module's face to the host. Embedded in the module object, lives exactly as long as it,
// and is invalid once Close returns. Written by the module only; the host reads it.
struct InterfaceBlock {
  uint32_t magic;          // InterfaceBlockMagic
  int32_t version;         // InterfaceBlockVersion
  void* hostHandle;        // makeModule's fourth argument, stored and never used by the module
  void* object;            // first argument of the event entry and of every ProcessRoutine
  uint32_t reserved16;     // 0
  DispatchEntry dispatch;  // numbered requests (DispatchOpcode)
  ProcessRoutine process;  // current routine; re-read by the host after each ProcessChanged
  EventEntry event;        // event records (HostEvent)
  uint32_t reserved32[4];  // 0
};

// Requests the dispatch entry takes. Any other code is answered with 0 and ignored.
enum class DispatchOpcode : int32_t {
  Open = 0,            // -> 0
  Close = 1,           // -> 1; the instance no longer exists afterwards
  SetSampleRate = 2,   // opt -> 0
  SetBlockSize = 3,    // value -> 0
  DescribePin = 6,     // index, ptr = PinDescription* -> 1 if described, else 0
  Hook8 = 8,           // index -> 0
  Hook12 = 12,         // value, index, ptr -> 0
  GetProcessInfo = 13  // -> address of the library's ProcessInfo record
};

// Requests the module sends through the HostCallback.
enum class HostOpcode : int32_t {
  SetPinStatus = 0,         // index = pin, value = StreamStatus, ptr = sample clock
  GetSampleClock = 3,       // -> current sample clock
  GetPinBuffer = 7,         // index = pin -> address of that pin's float buffer
  GetBufferStartClock = 8,  // index = pin -> clock of that pin's buffer offset 0
  RequestIdle = 10,         // no result
  GetPinCount = 14,         // -> pins the host holds for this instance, repeats included
  ProcessChanged = 22       // no result; block.process changed
};

enum class EventType : int32_t {
  PinStatusChange = 0,  // target = pin position, value = new StreamStatus
  Event2 = 2,           // stamp, value, shortValue passed on
  DeferredCall = 21     // target = DeferredOperation
};

// An event record, owned by the host and valid only during the event entry call.
struct HostEvent {
  int32_t stamp;
  int32_t type;  // EventType; other codes are ignored
  int32_t value;
  uint16_t shortValue;
  intptr_t target;
};

// What GetProcessInfo reports. One record per library, shared by every instance and filled
// again by each request, so two requests must not overlap.
struct ProcessInfo {
  int32_t version;  // 1
  int32_t length;   // 16, the size of the record on the 32-bit platform
  void* slot;       // the requesting instance's ProcessSlot
  int32_t reserved;
};

// The instance's current process routine and its three extra words, readable by the host
// through GetProcessInfo.
struct ProcessSlot {
  ProcessRoutine routine;
  int32_t extra0;
  int32_t extra1;
  int32_t extra2;
};

// What getModuleProperties fills. The texts have static storage; the host must not free them.
struct ModuleProperties {
  const char* label;
  const char* identifier;
  const char* description;
  uint32_t reserved12;  // not written by the module
  uint32_t reserved16;  // not written by the module
  int32_t interfaceVersion;
};

constexpr int32_t ModuleInterfaceVersion = 2230;
constexpr int32_t ModuleKindAudio = 1;

// The library's two exports.
typedef int32_t(TANVELLE_CDECL* GetModulePropertiesFunction)(int32_t index, ModuleProperties* out);
typedef InterfaceBlock*(TANVELLE_CDECL* MakeModuleFunction)(int32_t index, int32_t kind,
                                                            HostCallback callback, void* hostHandle);

}  // extern "C"

// The number an enumerator stands for, as it crosses the library boundary.
template <typename Enum>
constexpr std::underlying_type_t<Enum> numberOf(Enum value) noexcept {
  return static_cast<std::underlying_type_t<Enum>>(value);
}

// The names of the codes above, for messages; null for a code outside the table.
constexpr const char* dispatchOpcodeName(DispatchOpcode opcode) noexcept {
  switch (opcode) {
    case DispatchOpcode::Open: return "Open";
    case DispatchOpcode::Close: return "Close";
    case DispatchOpcode::SetSampleRate: return "SetSampleRate";
    case DispatchOpcode::SetBlockSize: return "SetBlockSize";
    case DispatchOpcode::DescribePin: return "DescribePin";
    case DispatchOpcode::Hook8: return "Hook8";
    case DispatchOpcode::Hook12: return "Hook12";
    case DispatchOpcode::GetProcessInfo: return "GetProcessInfo";
  }
  return nullptr;
}

constexpr const char* hostOpcodeName(HostOpcode opcode) noexcept {
  switch (opcode) {
    case HostOpcode::SetPinStatus: return "SetPinStatus";
    case HostOpcode::GetSampleClock: return "GetSampleClock";
    case HostOpcode::GetPinBuffer: return "GetPinBuffer";
    case HostOpcode::GetBufferStartClock: return "GetBufferStartClock";
    case HostOpcode::RequestIdle: return "RequestIdle";
    case HostOpcode::GetPinCount: return "GetPinCount";
    case HostOpcode::ProcessChanged: return "ProcessChanged";
  }
  return nullptr;
}

constexpr const char* eventTypeName(EventType type) noexcept {
  switch (type) {
    case EventType::PinStatusChange: return "PinStatusChange";
    case EventType::Event2: return "Event2";
    case EventType::DeferredCall: return "DeferredCall";
  }
  return nullptr;
}

#if TANVELLE_32BIT_LAYOUT
static_assert(sizeof(InterfaceBlock) == 48, "InterfaceBlock is 48 bytes");
static_assert(offsetof(InterfaceBlock, magic) == 0);
static_assert(offsetof(InterfaceBlock, version) == 4);
static_assert(offsetof(InterfaceBlock, hostHandle) == 8);
static_assert(offsetof(InterfaceBlock, object) == 12);
static_assert(offsetof(InterfaceBlock, reserved16) == 16);
static_assert(offsetof(InterfaceBlock, dispatch) == 20);
static_assert(offsetof(InterfaceBlock, process) == 24);
static_assert(offsetof(InterfaceBlock, event) == 28);
static_assert(offsetof(InterfaceBlock, reserved32) == 32);

static_assert(sizeof(HostEvent) == 20, "HostEvent is 20 bytes");
static_assert(offsetof(HostEvent, stamp) == 0);
static_assert(offsetof(HostEvent, type) == 4);
static_assert(offsetof(HostEvent, value) == 8);
static_assert(offsetof(HostEvent, shortValue) == 12);
static_assert(offsetof(HostEvent, target) == 16);

static_assert(sizeof(ProcessInfo) == 16, "ProcessInfo is four 32-bit words");
static_assert(offsetof(ProcessInfo, slot) == 8);

static_assert(sizeof(ProcessSlot) == 16, "ProcessSlot is 16 bytes");
static_assert(offsetof(ProcessSlot, extra0) == 4);

static_assert(sizeof(ModuleProperties) == 24, "ModuleProperties is six 4-byte fields");
static_assert(offsetof(ModuleProperties, description) == 8);
static_assert(offsetof(ModuleProperties, reserved12) == 12);
static_assert(offsetof(ModuleProperties, interfaceVersion) == 20);
#endif
