/*
 * Builds notices of the three kinds through one helper that gives each a fresh UUID text as its
 * identifier. Two notices with the same kind and texts therefore still compare unequal.
 */
#include "RuvaviRA/model/Notice.h"

#include "VirodoCore/Utilities.h"

namespace virodo {
namespace {

Notice make(Notice::Kind kind, std::string title, std::optional<std::string> message)
{
    return Notice{newUUIDText(), kind, std::move(title), std::move(message)};
}

} // namespace

Notice Notice::success(std::string title, std::optional<std::string> message)
{
    return make(Kind::success, std::move(title), std::move(message));
}

Notice Notice::info(std::string title, std::optional<std::string> message)
{
    return make(Kind::info, std::move(title), std::move(message));
}

Notice Notice::error(std::string title, std::optional<std::string> message)
{
    return make(Kind::error, std::move(title), std::move(message));
}

} // namespace virodo
