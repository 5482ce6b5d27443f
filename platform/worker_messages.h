// What a worker pool and its workers say to each other, the same on every
// platform: each message is a 64-bit length and that many bytes; a request
// is the handler's input, an answer a status byte (1: the handler's answer,
// 0: why there is none) and its text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/worker_pool.h"

namespace kestro {

void appendMessage(std::string& out, const std::string& body);

enum class Taken { kMessage, kNeedMore, kBroken };

// Takes the first whole message from `buffer`, starting at `offset`, which
// moves past it.
Taken takeMessage(const std::string& buffer, std::size_t& offset, std::string& message);

// The worker's side: answers each request with `handler` until
// `receiveMore` (which appends at least one byte, or returns false at the
// end) finds the end or a broken message, or `send` fails.
void answerRequests(const std::function<bool(std::string&)>& receiveMore,
                    const std::function<bool(const std::string&)>& send, WorkerPool::Handler handler);

}  // namespace kestro
