#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "VirodoCore/Catalog.h"
#include "support/FakeAccountService.h"

namespace virodo::devserver {

// The products of the development server: free, paid, held by the sample account and coming soon, each
// release a real zip package built here (a VST3 bundle and a CLAP file), so that every download verifies
// and installs. The packages live in a folder of their own in the temporary folder, removed when the
// catalogue goes. Throws std::system_error or std::runtime_error when a package cannot be written.
class SampleCatalogue {
public:
    // An account that holds a paid product, for trying an owned product without claiming anything.
    static constexpr const char* sampleEmail = "demo@quillmoor.example";
    static constexpr const char* samplePassword = "quillmoor-demo";

    // Puts the products, their packages and the sample account into `service`.
    explicit SampleCatalogue(testing::FakeAccountService& service);
    ~SampleCatalogue();
    SampleCatalogue(const SampleCatalogue&) = delete;
    SampleCatalogue& operator=(const SampleCatalogue&) = delete;

    // Builds, serves and publishes a newer release (the next minor version) of every product that has a
    // release; returns them as "<name> <version>", in catalogue order.
    std::vector<std::string> publishNewReleases();

    // One line on each product: its name and what kind of product it is.
    std::vector<std::string> summary() const;

private:
    struct Sample {
        Product product;
        // major, minor and patch of the latest release; empty while nothing is released
        std::vector<int> version;
        bool isHeldBySampleAccount = false;
    };

    Release build(const Product& product, const std::string& version, Timestamp releasedAt, std::string notes);

    testing::FakeAccountService& m_service;
    std::filesystem::path m_folder;
    std::vector<Sample> m_samples;
};

} // namespace virodo::devserver
