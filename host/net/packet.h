// The session's messages and their bytes. Every message starts with its type byte, then the
// protocol's version byte; all numbers are little-endian (bytes.h). Parsing is strict: a message
// that is cut short, too long, of an unknown type or version, or holds a value out of its range is
// refused with a reason, never partly read (docs/network.md lists every field). What the messages
// may hold beyond their bytes (device paths, the events that travel) is policies.h's.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/common/script.h"
#include "host/net/policies.h"

namespace net {

// 2: the host's device files travel to the joiner (Manifest, Want, FileData). 3: the guest's seat
// (Welcome gives the player a secret, Answer proves it when the player comes back), and a Pong
// says how long its sender held the Ping.
constexpr uint8_t kProtocol = 3;
// No message is longer (it fits one UDP datagram on any path without fragments).
constexpr size_t kMaxPacket = 1200;
// Frames of input one Input message carries at most (the oldest not acknowledged first).
constexpr size_t kMaxInputFrames = 40;
// Events of one player in one frame; a frame with more keeps the first ones (a person makes a few).
constexpr size_t kMaxFrameEvents = 16;
// Frame checks one Input message carries at most.
constexpr size_t kMaxChecks = 40;
constexpr size_t kMaxText = 100;  // a version, a clock rule, a refusal's reason
// A Manifest message lists kMaxManifestEntries device files at most (the bounds of the files
// themselves, kMaxFiles and kMaxPath among them, are policies.h's), a FileData kMaxChunk bytes.
constexpr size_t kMaxManifestEntries = 5;
constexpr size_t kMaxChunk = 1024;

enum class Type : uint8_t {
  Hello = 1,      // joiner -> host (reliable): who I am
  Challenge = 2,  // host -> joiner (reliable): the session's number and a nonce
  Answer = 3,     // joiner -> host (reliable): the password's proof
  Welcome = 4,    // host -> joiner (reliable): the settings of the run
  Refuse = 5,     // either way (reliable): why not, then the connection ends
  Ping = 6,       // either way (unreliable)
  Pong = 7,       // the answer to a ping (unreliable)
  Input = 8,      // player -> player (unreliable): own input not yet acknowledged, acks, checks
  Confirmed = 9,  // host -> watcher (reliable, in order): the merged input of confirmed frames
  Pause = 10,     // player -> player (reliable)
  End = 11,       // either way (reliable): the session ends
  Manifest = 12,  // host -> joiner (reliable): a page of the host's device files
  Want = 13,      // joiner -> host (reliable): the files it lacks or has otherwise
  FileData = 14,  // host -> joiner (reliable): a piece of one wanted file
  CatchUp = 15,   // returning guest -> host (unreliable): how far its catch-up has come
};
constexpr uint8_t kLastType = 15;

enum class Role : uint8_t { Player = 1, Watcher = 2 };

// Why a session ended (End.reason).
enum class EndReason : uint8_t { Done = 1, OutOfSync = 2, Lost = 3, Left = 4 };

struct FrameInput {
  uint32_t frame = 0;
  std::vector<automation::Event> events;  // their frame fields are not sent
};

struct Check {
  uint32_t frame = 0;
  uint32_t tick = 0;
  uint32_t crc = 0;
};

// One of the host's device files: its path in the storage folder, its size and SHA-256.
struct FileEntry {
  std::string path;
  uint32_t size = 0;
  std::array<uint8_t, 32> sha{};
};

// One message; `type` says which fields it holds. Each field has one meaning, whatever the type
// (a field a type does not hold stays at its default).
struct Packet {
  Type type = Type::Ping;
  uint8_t version = kProtocol;
  uint32_t session = 0;  // every message but Hello and Refuse
  // Hello
  Role role = Role::Player;
  std::string program;  // the program's version
  uint16_t format = 0;  // the recording format
  std::string clock;    // the clock rule
  // Challenge / Answer
  std::array<uint8_t, 16> nonce{};
  bool password = false;  // Challenge: whether the answer must prove one
  std::array<uint8_t, 32> proof{};
  // Answer: a guest coming back proves its seat with HMAC-SHA-256(seat, nonce ‖ session ‖ "seat")
  // (seatProof in proof.h); zeros at a first join.
  std::array<uint8_t, 32> seatProof{};
  // Welcome
  uint16_t fps = 0;
  uint8_t profile = 0;
  uint8_t delay = 0;
  // The guest seat's secret, given to the player only (zeros to a watcher): it keeps it and
  // proves it when it comes back (Answer's seatProof).
  std::array<uint8_t, 32> seat{};
  // The confirmed frames the joiner catches up with before it plays or watches along (the frames
  // the host posted so far; 0 at a session's start).
  uint32_t catchUpFrames = 0;
  // Refuse
  std::string reason;
  // Ping / Pong
  uint32_t seq = 0;
  uint32_t sentMs = 0;
  // Pong: the ms between the Ping's arrival at its answerer's transport and the Pong's leaving.
  uint16_t heldMs = 0;
  // Input: the sender's own lists (`ownInput`, consecutive frames, ascending), the last frame of
  // the peer's input it holds with every frame before it (`ack`), its checks and the last check
  // it holds with all before (`checkAck`).
  uint32_t ack = 0;
  uint32_t checkAck = 0;
  std::vector<FrameInput> ownInput;
  std::vector<Check> checks;
  // Confirmed: the merged input (both players' lists) of consecutive posted frames.
  std::vector<FrameInput> confirmedInput;
  // Pause
  uint8_t who = 0;  // 0: the host, 1: the guest
  bool on = false;
  // End
  EndReason endReason = EndReason::Done;
  uint8_t status = 0;  // the exit status of the side that ended
  // The last frame of its input the sender stamped (OutOfSync: the first differing frame).
  uint32_t endFrame = 0;
  // Manifest: the host's `fileCount` files in all, this page's `files` from index `firstIndex`.
  uint16_t fileCount = 0;
  uint16_t firstIndex = 0;
  std::vector<FileEntry> files;
  // Want: the indices (ascending, each once) of the files the joiner asks for.
  std::vector<uint16_t> wanted;
  // FileData: `data` of file `fileIndex` (in the Manifest's list) from byte `offset`.
  uint16_t fileIndex = 0;
  uint32_t offset = 0;
  std::vector<uint8_t> data;
  // CatchUp: the confirmed frame the returning guest has posted last.
  uint32_t postedFrame = 0;
};

enum class ParseResult { Ok, Empty, TooLarge, UnknownType, WrongVersion, Truncated, Malformed };
const char* describe(ParseResult r);

// Reads one message; *why names the field at fault when it is refused. A Hello of another protocol
// version gives WrongVersion with out->type and out->version set, so the refusal can name it.
ParseResult parse(const uint8_t* bytes, size_t n, Packet* out);
// The message's bytes (never more than kMaxPacket: the caller keeps the lists within the bounds;
// encode cuts an Input's or a Confirmed message's lists to fit and says how many it took).
std::vector<uint8_t> encode(const Packet& p, size_t* framesTaken = nullptr);

}  // namespace net
