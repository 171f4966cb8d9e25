#pragma once

#include <cstdint>

#include "VirodoCore/Cancellation.h"

namespace virodo {

// The session that work was begun for, to tell later whether its result still counts: the model raises
// its generation whenever a session ends or begins, and cancels the token when it leaves the server.
struct ModelSession {
    std::uint64_t generation;
    CancellationToken cancellation;
};

} // namespace virodo
