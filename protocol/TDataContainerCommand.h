// The commands of the daemon protocol: one class template for every request and answer, the table of
// factories through which a receiver makes the command a frame names, and the exchange over a socket.
//
// TDataContainerCommand<id, T1, c1, ..., T6, c6> is a command with identifier id and up to six
// fields; each pair (Ti, ci) is a field's type and tag, in the order the fields travel
// (commandfields.h gives the types). A pair (nothing, 'n') fills a slot the command does not have.
// A command never copies its values: it holds one pointer per slot, writing reads through them and
// reading writes through them.
//
// Two forms of every command:
//   - bound (the application): built on the caller's stack with the socket and pointers to the
//     caller's own variables, which must outlive the command; it owns nothing.
//   - owning (wardend): TOwnedCommand<C>, made by C's factory or on the dispatcher's stack; it holds
//     all its values (empty strings, lists and maps, zero numbers, an SNode with device -1).
// Both write and read the same frame.
//
// An answer is an instance whose first two slots are (uint8_t, 0xF2) and (TString, 0xF4): it holds
// the status level and message of the operation itself (level 0 and empty on construction) and its
// payload takes the other four slots. The generic status answer (identifier 1, CStatusAnswer) holds
// its status under 'o' and 'p'. Only the level and the message of a status cross the wire.
//
// Identifiers do not say whether a command is a request or an answer (91, 93 and 109 are requests);
// each class is registered, or expected by a caller, for what it is.
//
// Size, write and read depend only on the field signature: TCommandFields<T1, c1, ..., T6, c6> holds
// them once for every command with that signature (all status-only answers read through one
// readStatusFields).
//
// Threads: a command and its socket are used by one thread at a time. commandFactoryTable is written
// only during static initialisation and at exit, and read without a lock in between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "foundation/CAutoRefPtr.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "protocol/commandfields.h"

class CSocket;

// The part of a command through which a receiver fills it without knowing its class.
class IDataContainer {
 public:
  // The frame's size S in bytes (escapes included); UINT32_MAX for values too large to frame.
  virtual uint32_t size() = 0;
  // Writes the frame into buffer, which holds at least size() bytes, and answers the position after
  // the last byte written. A null buffer writes nothing and answers null.
  virtual uint8_t* write(uint8_t* buffer) = 0;
  // Reads the fields of a whole received frame (header included) into the values. A field the frame
  // lacks keeps its value (a list or map is emptied). Answers the end of the bytes, or null when a
  // field is malformed (too wide for its value, a string with more or fewer bytes than its length,
  // a count beyond the bytes left, a record that does not close); then no value has been changed.
  virtual const uint8_t* read(const uint8_t* buffer, size_t length) = 0;

 protected:
  ~IDataContainer() = default;
};

// What every command offers; receiveCommand hands factory-made commands out as this.
class CDataCommand : public IDataContainer {
 public:
  CDataCommand(const CDataCommand&) = delete;
  CDataCommand& operator=(const CDataCommand&) = delete;
  virtual ~CDataCommand() = default;

  // The identifier, the byte taken as signed.
  virtual int id() const { return static_cast<int8_t>(m_id); }

  // Encodes the whole frame into one buffer of exactly S bytes and sends it in one call. A frame
  // above 20 MiB is refused before anything is sent ("command size cannot be bigger then 20MB"); so
  // is one whose buffer cannot be had. Otherwise the status is the socket's. Answers the status.
  virtual EErrorCode& send(EErrorCode& status);
  // Receives the next frame into this command (receiveCommand with this command as the target). On
  // success the status is cleared: an answer's own level and message carry the peer's status. On
  // failure no value has been changed by this call.
  virtual EErrorCode& receive(EErrorCode& status);
  // Sends, then receives the generic status answer on the same socket and takes its level and
  // message into the status (flags cleared). A failed send or receive is returned as it is.
  virtual EErrorCode& execute(EErrorCode& status);

  uint32_t size() override;
  // The frame size without the 32-bit limit of size().
  virtual uint64_t frameSize() = 0;

  // Computes S for the current values, stores its size word (the first step of send) and answers S.
  uint64_t prepareFrame();

  CSocket* socket() const { return m_pSocket; }
  // The encoded size word: 0 on construction, set by send and by a read frame.
  uint32_t sizeWord() const { return m_sizeWord; }

 protected:
  CDataCommand(CSocket* socket, uint8_t id) : m_pSocket(socket), m_id(id) {}

  CSocket* m_pSocket;
  uint8_t m_id;
  uint32_t m_sizeWord = 0;
};

// The factory of one command class: makes an owning command bound to the socket, answers it in both
// out-parameters (the same object) and true, or false when it could not be made.
using FCommandFactory = bool (*)(CSocket* socket, CDataCommand*& command, IDataContainer*& container);

// Factories by identifier (0 to 199); empty entries are null. Process-wide because a frame names its
// class only by this byte and every receiver of one program must find the same classes. The
// application registers identifier 0 only (it always names the command that is to receive a frame);
// wardend registers every command it may receive (daemon/commandregistry.h).
constexpr int kCommandFactoryCount = 200;
extern FCommandFactory commandFactoryTable[kCommandFactoryCount];

// The registrar every class carries as its static member commandRegister: built once per process when
// the class is registered, it enters the factory at the identifier; at exit its destruction empties
// the entry again.
class CCommandRegister {
 public:
  CCommandRegister(int id, FCommandFactory factory);
  ~CCommandRegister();
  CCommandRegister(const CCommandRegister&) = delete;
  CCommandRegister& operator=(const CCommandRegister&) = delete;

  int m_id;
};

// Reads the next frame from the socket. With a target, the frame must carry the target's identifier
// and is read into it (holder is not touched: the target belongs to the caller); without one, the
// command is made through commandFactoryTable, bound to this socket, and on success handed out in
// holder (whatever holder held is dropped; on failure holder keeps it). Refusals (level 2, flags cleared, nothing more read from
// the socket): an identifier below 1 or above 199, or without a factory when no target is given,
// "can find object factory for command %i"; a size of 0 "can find command size %i" (the identifier);
// 1 to 8, smaller than the header, "command size %u is smaller than its header"; above 20 MiB
// "command size cannot be bigger then 20MB"; after the whole frame is read, another identifier than
// the target's "internal error, command does not match command id", a factory answering false
// "cannot construct object", a malformed field "command %i carries a malformed field". A socket
// failure comes back as the socket reported it. On success the status is cleared.
EErrorCode& receiveCommand(CSocket& socket, CAutoRefPtr<CDataCommand>& holder, CDataCommand* target,
                           EErrorCode& status);

// One field of a frame between checking and storing: checked without a destination, stored by
// reading again (lists and maps are rebuilt in place, which a copy of them would not do byte for byte).
template <class T>
struct TStagedField {
  bool check(const uint8_t* field, size_t fieldLength, bool found) {
    return !found || TCommandField<T>::read(field, fieldLength, nullptr);
  }
  void store(const uint8_t* field, size_t fieldLength, bool found, T& value) {
    if constexpr (!std::is_same_v<T, nothing>) {
      if (found) {
        TCommandField<T>::read(field, fieldLength, &value);
      } else {
        TCommandField<T>::absent(value);
      }
    }
  }
};

// A string (file contents, up to the frame's size) is unescaped once, into a string of its own, and
// handed over by sharing its buffer.
template <>
struct TStagedField<TString> {
  TString m_read;
  bool check(const uint8_t* field, size_t fieldLength, bool found) {
    return !found || TCommandField<TString>::read(field, fieldLength, &m_read);
  }
  void store(const uint8_t*, size_t, bool found, TString& value) {
    if (found) value = m_read;
  }
};

// --- the field routines of one signature ----------------------------------------------------------

template <class T1, uint8_t c1, class T2, uint8_t c2, class T3, uint8_t c3, class T4, uint8_t c4, class T5,
          uint8_t c5, class T6, uint8_t c6>
struct TCommandFields {
  struct SValues {
    T1* p1;
    T2* p2;
    T3* p3;
    T4* p4;
    T5* p5;
    T6* p6;
  };

  static uint64_t size(uint8_t id, const SValues& v) {
    return commandHeaderSize(id) + TCommandField<T1>::size(*v.p1) + TCommandField<T2>::size(*v.p2) +
           TCommandField<T3>::size(*v.p3) + TCommandField<T4>::size(*v.p4) + TCommandField<T5>::size(*v.p5) +
           TCommandField<T6>::size(*v.p6);
  }

  static uint8_t* write(uint8_t* out, uint8_t id, uint32_t sizeWord, const SValues& v) {
    out = writeCommandHeader(out, id, sizeWord);
    out = TCommandField<T1>::write(out, c1, *v.p1);
    out = TCommandField<T2>::write(out, c2, *v.p2);
    out = TCommandField<T3>::write(out, c3, *v.p3);
    out = TCommandField<T4>::write(out, c4, *v.p4);
    out = TCommandField<T5>::write(out, c5, *v.p5);
    return TCommandField<T6>::write(out, c6, *v.p6);
  }

  // Locates every field first (each search from the end of the previous field found), checks every
  // one found, and only then stores: a malformed frame changes nothing.
  static const uint8_t* read(const uint8_t* buffer, size_t length, uint8_t& id, uint32_t& sizeWord,
                             const SValues& v) {
    SLocated at[8];
    size_t start = kNoField;
    const uint8_t tags[8] = {kTagIdentifier, kTagSize, c1, c2, c3, c4, c5, c6};
    const bool used[8] = {true, true, isUsed<T1>(), isUsed<T2>(), isUsed<T3>(), isUsed<T4>(), isUsed<T5>(),
                          isUsed<T6>()};
    for (int i = 0; i < 8; ++i) {
      if (!used[i]) continue;
      at[i].position = findField(buffer, length, tags[i], start, at[i].length);
      start = at[i].position == kNoField ? kNoField : at[i].position + at[i].length;
    }
    uint8_t idByte = 0;
    uint8_t word[4];
    if (at[0].found() && !readFixedField(buffer + at[0].position, at[0].length, &idByte, 1)) return nullptr;
    if (at[1].found() && !readFixedField(buffer + at[1].position, at[1].length, word, 4)) return nullptr;
    TStagedField<T1> s1;
    TStagedField<T2> s2;
    TStagedField<T3> s3;
    TStagedField<T4> s4;
    TStagedField<T5> s5;
    TStagedField<T6> s6;
    if (!s1.check(at[2].in(buffer), at[2].length, at[2].found()) ||
        !s2.check(at[3].in(buffer), at[3].length, at[3].found()) ||
        !s3.check(at[4].in(buffer), at[4].length, at[4].found()) ||
        !s4.check(at[5].in(buffer), at[5].length, at[5].found()) ||
        !s5.check(at[6].in(buffer), at[6].length, at[6].found()) ||
        !s6.check(at[7].in(buffer), at[7].length, at[7].found())) {
      return nullptr;
    }
    if (at[0].found()) id = idByte;
    if (at[1].found()) {
      sizeWord = static_cast<uint32_t>(word[0]) | static_cast<uint32_t>(word[1]) << 8 |
                 static_cast<uint32_t>(word[2]) << 16 | static_cast<uint32_t>(word[3]) << 24;
    }
    s1.store(at[2].in(buffer), at[2].length, at[2].found(), *v.p1);
    s2.store(at[3].in(buffer), at[3].length, at[3].found(), *v.p2);
    s3.store(at[4].in(buffer), at[4].length, at[4].found(), *v.p3);
    s4.store(at[5].in(buffer), at[5].length, at[5].found(), *v.p4);
    s5.store(at[6].in(buffer), at[6].length, at[6].found(), *v.p5);
    s6.store(at[7].in(buffer), at[7].length, at[7].found(), *v.p6);
    return buffer + length;
  }

 private:
  struct SLocated {
    size_t position = kNoField;
    size_t length = 0;
    bool found() const { return position != kNoField; }
    const uint8_t* in(const uint8_t* buffer) const { return found() ? buffer + position : nullptr; }
  };

  template <class T>
  static constexpr bool isUsed() {
    return !std::is_same_v<T, nothing>;
  }
};

// The fields of every answer that carries only its status.
using TStatusOnlyFields = TCommandFields<uint8_t, kTagLevel, TString, kTagMessage, nothing, 'n', nothing, 'n',
                                         nothing, 'n', nothing, 'n'>;
inline const uint8_t* readStatusFields(const uint8_t* buffer, size_t length, uint8_t& id, uint32_t& sizeWord,
                                       const TStatusOnlyFields::SValues& values) {
  return TStatusOnlyFields::read(buffer, length, id, sizeWord, values);
}

// --- the status an answer holds -------------------------------------------------------------------

struct SNoCommandStatus {};

struct SCommandStatus {
  uint8_t m_level = 0;
  TString m_message;

  // Level and message into the status; its flags are cleared.
  void copyStatusTo(EErrorCode& status) const {
    status.clear();
    status.m_level = m_level;
    status.m_message = m_message;
  }
  // Takes the level and message of the status (its flags do not travel).
  void setStatus(const EErrorCode& status) {
    m_level = status.m_level;
    m_message = status.m_message;
  }
};

template <class T1, uint8_t c1, class T2, uint8_t c2>
constexpr bool isAnswerSignature =
    std::is_same_v<T1, uint8_t> && std::is_same_v<T2, TString> &&
    ((c1 == kTagLevel && c2 == kTagMessage) || (c1 == 'o' && c2 == 'p'));

template <class TCommand>
class TOwnedCommand;

template <int kId, class T1, uint8_t c1, class T2, uint8_t c2, class T3, uint8_t c3, class T4, uint8_t c4,
          class T5, uint8_t c5, class T6, uint8_t c6>
class TDataContainerCommand
    : public CDataCommand,
      public std::conditional_t<isAnswerSignature<T1, c1, T2, c2>, SCommandStatus, SNoCommandStatus> {
  static_assert(kId >= 0 && kId < kCommandFactoryCount, "identifiers run from 0 to 199");

 public:
  using TFields = TCommandFields<T1, c1, T2, c2, T3, c3, T4, c4, T5, c5, T6, c6>;
  static constexpr bool kIsAnswer = isAnswerSignature<T1, c1, T2, c2>;
  static constexpr int kIdentifier = kId;

  // The slots' value types, for the owning form.
  struct SValueStorage {
    T1 m_value1{};
    T2 m_value2{};
    T3 m_value3{};
    T4 m_value4{};
    T5 m_value5{};
    T6 m_value6{};
  };

  // Bound request: a pointer to the caller's variable for each field, in slot order; the slots
  // without a field may be left out.
  explicit TDataContainerCommand(CSocket* socket, T1* v1 = nullptr, T2* v2 = nullptr, T3* v3 = nullptr,
                                 T4* v4 = nullptr, T5* v5 = nullptr, T6* v6 = nullptr)
    requires(!kIsAnswer)
      : CDataCommand(socket, static_cast<uint8_t>(kId)),
        m_values{slot(v1), slot(v2), slot(v3), slot(v4), slot(v5), slot(v6)} {}

  // Bound answer: pointers to the caller's variables for the payload fields; level and message are
  // the answer's own.
  explicit TDataContainerCommand(CSocket* socket, T3* v3 = nullptr, T4* v4 = nullptr, T5* v5 = nullptr,
                                 T6* v6 = nullptr)
    requires(kIsAnswer)
      : CDataCommand(socket, static_cast<uint8_t>(kId)),
        m_values{ownLevel(), ownMessage(), slot(v3), slot(v4), slot(v5), slot(v6)} {}

  // All six slots bound to one value record (the owning form's); an answer keeps its own level and
  // message whatever the record's first two values are. The record outlives the command.
  TDataContainerCommand(CSocket* socket, SValueStorage& values)
      : CDataCommand(socket, static_cast<uint8_t>(kId)),
        m_values{kIsAnswer ? ownLevel() : slot(&values.m_value1), kIsAnswer ? ownMessage() : slot(&values.m_value2),
                 slot(&values.m_value3), slot(&values.m_value4), slot(&values.m_value5), slot(&values.m_value6)} {}

  uint64_t frameSize() override { return TFields::size(m_id, m_values); }
  uint8_t* write(uint8_t* buffer) override {
    if (!buffer) return nullptr;
    return TFields::write(buffer, m_id, m_sizeWord, m_values);
  }
  const uint8_t* read(const uint8_t* buffer, size_t length) override {
    return TFields::read(buffer, length, m_id, m_sizeWord, m_values);
  }

  // The value of slot i (1 to 6), through its pointer.
  template <int i>
  auto& value() const {
    static_assert(i >= 1 && i <= 6, "slots run from 1 to 6");
    if constexpr (i == 1) return *m_values.p1;
    else if constexpr (i == 2) return *m_values.p2;
    else if constexpr (i == 3) return *m_values.p3;
    else if constexpr (i == 4) return *m_values.p4;
    else if constexpr (i == 5) return *m_values.p5;
    else return *m_values.p6;
  }

  // The factory of this class: an owning command bound to the socket.
  static bool create(CSocket* socket, CDataCommand*& command, IDataContainer*& container) {
    auto* made = new (std::nothrow) TOwnedCommand<TDataContainerCommand>(socket);
    command = made;
    container = made;
    return made != nullptr;
  }

  // The class's registration; only a program that names it (odr-uses it) registers the class.
  static inline const CCommandRegister commandRegister{kId, &create};

 private:
  template <class T>
  static T* slot(T* value) {
    if constexpr (std::is_same_v<T, nothing>) {
      return value ? value : &g_nothing;
    } else {
      return value;
    }
  }
  T1* ownLevel() {
    if constexpr (kIsAnswer) return &this->m_level;
    else return nullptr;
  }
  T2* ownMessage() {
    if constexpr (kIsAnswer) return &this->m_message;
    else return nullptr;
  }

  typename TFields::SValues m_values;
};

// The owning form: the values live inside the object, the slots point at them.
template <class TCommand>
class TOwnedCommand final : private TCommand::SValueStorage, public TCommand {
  using TStorage = typename TCommand::SValueStorage;

 public:
  explicit TOwnedCommand(CSocket* socket)
      : TStorage(),
        TCommand(socket, static_cast<TStorage&>(*this)) {}
};

// The command that carries only the header (identifier 0, six empty slots). Registered by every
// program: the one factory of the application's table.
using THeaderCommand = TDataContainerCommand<0, nothing, 'n', nothing, 'n', nothing, 'n', nothing, 'n', nothing, 'n',
                                             nothing, 'n'>;

// The generic status answer (identifier 1), which only execute receives.
using CStatusAnswer = TDataContainerCommand<1, uint8_t, 'o', TString, 'p', nothing, 'n', nothing, 'n', nothing, 'n',
                                            nothing, 'n'>;

namespace {
// Every file that uses the command template registers identifier 0 (once per process).
[[gnu::used]] const CCommandRegister* const s_headerCommandRegister = &THeaderCommand::commandRegister;
}  // namespace
