/*
 * Carries commands over a socket as whole frames and keeps the table that maps a frame's
 * identifier to the factory for its class. Sending computes the size, stores the encoded size
 * word, writes the frame into one buffer and passes that to the socket. Receiving takes the fixed
 * header first, since the size in it tells how many bytes follow, then has the command parse the
 * complete frame. Executing joins the two: a send, then a status answer read from the same socket.
 */
#include "protocol/TDataContainerCommand.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/tracelog.h"
#include "net/CSocket.h"

FCommandFactory commandFactoryTable[kCommandFactoryCount];

CCommandRegister::CCommandRegister(int id, FCommandFactory factory) : m_id(id) { commandFactoryTable[id] = factory; }

CCommandRegister::~CCommandRegister() { commandFactoryTable[m_id] = nullptr; }

uint32_t CDataCommand::size() {
  uint64_t size = frameSize();
  return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

// Must run before write, which puts the stored m_sizeWord into the header. The full 64-bit size is
// returned because the word keeps only the low 32 bits: 4294967396 would pass for 100, so send
// checks its limit against the returned value.
uint64_t CDataCommand::prepareFrame() {
  uint64_t size = frameSize();
  m_sizeWord = encodeSizeWord(static_cast<uint32_t>(size));
  return size;
}

namespace {

// The frame buffer of one exchange: exactly S bytes, freed on every path. Not zero-filled: the
// writer fills every one of the S bytes, and a received frame is read only once all S have come.
class CFrameBuffer {
 public:
  explicit CFrameBuffer(size_t size) : m_bytes(static_cast<uint8_t*>(malloc(size))) {}
  ~CFrameBuffer() { free(m_bytes); }
  CFrameBuffer(const CFrameBuffer&) = delete;
  CFrameBuffer& operator=(const CFrameBuffer&) = delete;
  uint8_t* bytes() const { return m_bytes; }

 private:
  uint8_t* m_bytes;
};

EErrorCode& refuse(EErrorCode& status, const TString& message) {
  status.setFailure(message);
  return status;
}

}  // namespace

EErrorCode& CDataCommand::send(EErrorCode& status) {
  uint64_t size = prepareFrame();
  if (size > kMaxCommandSize) return refuse(status, "command size cannot be bigger then 20MB");
  CFrameBuffer buffer(size);
  if (!buffer.bytes()) {
    return refuse(status, TString("cannot allocate %llu bytes for command %i", static_cast<unsigned long long>(size),
                                  id()));
  }
  write(buffer.bytes());
  logMessage(kTraceInner, "send command %i size %i", id(), static_cast<int>(size));
  // Checked last, so a command without a socket still gets its size word and reports size and
  // allocation failures first.
  if (!m_pSocket) return refuse(status, "cannot send command without a connection");
  m_pSocket->send(buffer.bytes(), static_cast<int>(size), status);
  return status;
}

EErrorCode& CDataCommand::receive(EErrorCode& status) {
  if (!m_pSocket) return refuse(status, "cannot receive command without a connection");
  CAutoRefPtr<CDataCommand> holder;
  receiveCommand(*m_pSocket, holder, this, status);
  return status;
}

EErrorCode& CDataCommand::execute(EErrorCode& status) {
  if (send(status).isFailure()) return status;
  CStatusAnswer answer(m_pSocket);
  // The early return matters: an answer that was not received still holds level 0 and an empty
  // message, and copying those would turn the failure into success.
  if (answer.receive(status).isFailure()) return status;
  answer.copyStatusTo(status);
  return status;
}

EErrorCode& receiveCommand(CSocket& socket, CAutoRefPtr<CDataCommand>& holder, CDataCommand* target,
                           EErrorCode& status) {
  // The header: AA F0 id AA F1 and the four bytes of the size word.
  uint8_t header[kCommandHeaderSize];
  socket.receive(header, sizeof header, status);
  if (status.isFailure()) return status;
  bool wellFormed = header[0] == kFieldMarker && header[1] == kTagIdentifier && header[3] == kFieldMarker &&
                    header[4] == kTagSize;
  // A header that is not one reads as identifier 0, which no receiver accepts.
  int id = wellFormed ? static_cast<int8_t>(header[2]) : 0;
  // The signed cast makes bytes from 0x80 up negative (0xC8 gives -56), so the lower bound refuses
  // them before the identifier can index the table.
  if (id < 1 || id >= kCommandFactoryCount || (!target && !commandFactoryTable[id])) {
    return refuse(status, TString("can find object factory for command %i", id));
  }
  // Low byte first: 01 02 00 00 gives 513. The result is still encoded until decodeSizeWord.
  uint32_t word = static_cast<uint32_t>(header[5]) | static_cast<uint32_t>(header[6]) << 8 |
                  static_cast<uint32_t>(header[7]) << 16 | static_cast<uint32_t>(header[8]) << 24;
  uint32_t size = decodeSizeWord(word);
  if (size == 0) return refuse(status, TString("can find command size %i", id));
  if (size > kMaxCommandSize) return refuse(status, "command size cannot be bigger then 20MB");
  // Keeps the unsigned subtraction below from wrapping: a size of 5 minus the 9 header bytes would
  // give 4294967292.
  if (size < kCommandHeaderSize) return refuse(status, TString("command size %u is smaller than its header", size));

  CFrameBuffer frame(size);
  if (!frame.bytes()) return refuse(status, TString("cannot allocate %u bytes for command %i", size, id));
  // The header goes back in front because read expects the whole frame and looks up the identifier
  // and size word in it again.
  memcpy(frame.bytes(), header, sizeof header);
  socket.receive(frame.bytes() + kCommandHeaderSize, static_cast<int>(size - kCommandHeaderSize), status);
  if (status.isFailure()) return status;

  CDataCommand* command = target;
  CAutoRefPtr<CDataCommand> made;
  if (target) {
    // Compared only after the body has been taken off the socket, so the next receive starts at a
    // frame boundary.
    if (target->id() != id) return refuse(status, "internal error, command does not match command id");
  } else {
    CDataCommand* created = nullptr;
    IDataContainer* container = nullptr;
    FCommandFactory factory = commandFactoryTable[id];
    if (!factory) return refuse(status, TString("can find object factory for command %i", id));
    if (!factory(&socket, created, container) || !created) return refuse(status, "cannot construct object");
    // From here made owns the command, so a malformed field drops it on return and leaves holder
    // as it was.
    made.attach(created);
    command = created;
  }
  logMessage(kTraceInner, "receive command %i size %i", id, static_cast<int>(size));
  if (!command->read(frame.bytes(), size)) {
    return refuse(status, TString("command %i carries a malformed field", id));
  }
  if (!target) holder = made;
  status.clear();
  return status;
}
