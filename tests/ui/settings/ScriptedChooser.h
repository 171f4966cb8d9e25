#pragma once

#include <deque>
#include <filesystem>
#include <optional>
#include <vector>

#include "RuvaviRA/ui/platform/FolderChooser.h"

namespace virodo::testing {

// Answers the folder dialog as the test says, and keeps what it was asked. A question the test did not
// script is cancelled.
class ScriptedChooser final : public FolderChooser {
public:
    std::deque<std::optional<std::filesystem::path>> answers;
    std::vector<Request> requests;

    void choose(QWidget*, const Request& request, Done done) override
    {
        requests.push_back(request);
        std::optional<std::filesystem::path> answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        done(answer);
    }
};

} // namespace virodo::testing
