// Room history: batches of Megolm room events of 1 KiB across 50 sessions,
// decrypted as an archive reader does, per event against one Ed25519
// verification of the signed part of an event's message (the work that
// cannot be avoided per event).
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/encoding/base64.h"
#include "engine/matrix/room_events.h"
#include "engine/megolm/outbound_session.h"

using namespace kqs::engine;
using namespace kqs::engine::matrix;
using namespace kqs::engine::megolm;
using namespace kqs_bench;

namespace {

constexpr std::size_t kSessions = 50;
constexpr std::size_t kBatch = 500;  // events per call of the decryption
constexpr char kRoom[] = "!archive:example.org";

// A payload of exactly kMessageSize bytes: a text message whose body has a
// few escaped line breaks, as chat text does.
std::string payload() {
  const std::string head = std::string("{\"type\":\"m.room.message\",\"room_id\":\"") + kRoom +
                           "\",\"content\":{\"msgtype\":\"m.text\",\"body\":\"";
  const std::string tail = "\"}}";
  std::string body;
  while (head.size() + body.size() + tail.size() < kMessageSize) {
    body += body.size() % 300 == 290 ? "\\n" : "a";
  }
  body.resize(kMessageSize - head.size() - tail.size());
  return head + body + tail;
}

struct Archive {
  Keyring keyring;
  std::vector<std::string> contents, ids;
  std::vector<RoomEvent> events;
  ReplayRecord replays;
  std::size_t signed_size = 0;
};

std::shared_ptr<Archive> make_archive(std::size_t count) {
  auto archive = std::make_shared<Archive>();
  std::vector<OutboundGroupSession> senders;
  for (std::size_t s = 0; s < kSessions; ++s) {
    senders.push_back(OutboundGroupSession::create());
    const SecretBytes key = senders.back().session_key();
    archive->keyring.add(
        kRoom, KeyringEntry{InboundGroupSession::from_session_sharing(
                                ByteView(key.data(), key.size())),
                            std::nullopt, std::nullopt});
  }
  const std::string text = payload();
  for (std::size_t i = 0; i < count; ++i) {
    OutboundGroupSession& sender = senders[i % kSessions];
    const Bytes message = sender.encrypt(ByteView(std::string_view(text)));
    archive->signed_size = message.size() - kEd25519SignatureSize;
    archive->contents.push_back(
        "{\"algorithm\":\"m.megolm.v1.aes-sha2\",\"ciphertext\":\"" +
        base64_encode(view_of(message), Base64Output::Unpadded) +
        "\",\"device_id\":\"BENCHDEVICE\",\"sender_key\":\"" + std::string(43, 'k') +
        "\",\"session_id\":\"" +
        base64_encode(sender.session_id().view(), Base64Output::Unpadded) + "\"}");
    archive->ids.push_back("$" + std::to_string(i) + "abcdefghijklmnopqrstuvwxyz0123456789ABCDEF");
  }
  for (std::size_t i = 0; i < count; ++i) {
    archive->events.push_back(
        RoomEvent{archive->contents[i], kRoom, archive->ids[i],
                  1700000000000 + static_cast<std::int64_t>(i)});
  }
  return archive;
}

// The archive is made once, for the largest number of calls asked for.
std::shared_ptr<Archive> archive_for(std::size_t calls) {
  static std::shared_ptr<Archive> made;
  if (!made || made->events.size() < calls) made = make_archive(calls);
  return made;
}

// Call i decrypts events i to i + kBatch - 1 when i starts a batch: a block
// of kBatch calls is one batch, and its time per call the time per event.
Call decrypt_batches(std::size_t calls) {
  const std::size_t rounded = (calls + kBatch - 1) / kBatch * kBatch;
  std::shared_ptr<Archive> archive = archive_for(rounded);
  return [archive](std::size_t i) {
    if (i % kBatch != 0) return;
    RoomEventDecryptor decryptor;
    std::size_t decrypted = 0;
    decryptor.decrypt(archive->keyring, archive->replays, archive->events.data() + i, kBatch,
                      [&decrypted](std::size_t, DecryptedEvent&& result) {
                        benchmark::DoNotOptimize(result.body.data());
                        decrypted += result.error == EventError::None;
                      });
    if (decrypted != kBatch) std::abort();
  };
}

const bool registered = [] {
  register_row({"room_events_1KiB_50_sessions", kBatch, "verify",
                [] { return archive_for(kBatch)->signed_size; }, decrypt_batches, 21});
  return true;
}();

}  // namespace
