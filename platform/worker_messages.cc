/*
 * Packs messages into a byte stream and runs the worker's loop over it: received bytes gather in
 * one buffer, a moving offset takes whole requests from it, and each is answered before the next
 * is taken.
 */
#include "platform/worker_messages.h"

#include <cstdint>
#include <cstring>
#include <exception>

namespace kestro {
namespace {

constexpr std::uint64_t kLargestMessage = std::uint64_t{1} << 32;

}  // namespace

void appendMessage(std::string& out, const std::string& body) {
  const auto size = static_cast<std::uint64_t>(body.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out += body;
}

Taken takeMessage(const std::string& buffer, std::size_t& offset, std::string& message) {
  std::uint64_t size = 0;
  if (buffer.size() - offset < sizeof size) return Taken::kNeedMore;
  std::memcpy(&size, buffer.data() + offset, sizeof size);
  if (size > kLargestMessage) return Taken::kBroken;
  // A 3-byte body needs 11 bytes from `offset`; with 10 there, `offset` stays put and the next
  // call reads the length again.
  if (buffer.size() - offset - sizeof size < size) return Taken::kNeedMore;
  message.assign(buffer, offset + sizeof size, static_cast<std::size_t>(size));
  offset += sizeof size + static_cast<std::size_t>(size);
  return Taken::kMessage;
}

void answerRequests(const std::function<bool(std::string&)>& receiveMore,
                    const std::function<bool(const std::string&)>& send, WorkerPool::Handler handler) {
  std::string received, request, reply;
  std::size_t offset = 0;
  for (;;) {
    Taken taken;
    while ((taken = takeMessage(received, offset, request)) == Taken::kNeedMore) {
      // Requests already taken are dropped only when more bytes are needed, so many received
      // together cost one erase.
      received.erase(0, offset);
      offset = 0;
      if (!receiveMore(received)) return;
    }
    if (taken == Taken::kBroken) return;
    std::string answer;
    char status = 1;
    try {
      answer = handler(request);
    } catch (const std::exception& error) {
      status = 0;
      answer = error.what();
    } catch (...) {
      status = 0;
      answer = "unknown failure";
    }
    reply.clear();
    // The status byte keeps an empty answer's message from being empty, which the pool would take
    // as broken.
    appendMessage(reply, std::string(1, status) + answer);
    if (!send(reply)) return;
  }
}

}  // namespace kestro
