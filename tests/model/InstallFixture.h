#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ModelFixture.h"
#include "support/PackageBuilder.h"

namespace virodo::testing {

// A signed-in model over products whose packages are real zip files served by the fake account service:
// each product holds a VST3 bundle and a single-file CLAP, named after the product.
class InstallTest : public ModelTest {
protected:
    struct Served {
        Product product;
        std::map<std::string, ServedPackage> packages; // by version
    };

    // A product on sale with its first release published.
    const Product& addServedProduct(const std::string& id, const std::string& name,
                                    ProductVirodo virodo = ProductVirodo::paid(), const std::string& version = "1.0.0")
    {
        Product product = sample::product(
            id, {.name = name, .virodo = std::move(virodo), .formats = {PluginFormat::vst3(), PluginFormat::clap()}});
        product.latestRelease = releaseOf(product, version, writePackage(product, version));
        service.addProduct(product);
        served[id].product = product;
        served[id].packages[version] = serve(product, version);
        return served[id].product;
    }

    // The same, held by the account.
    const Product& addHeldProduct(const std::string& id, const std::string& name)
    {
        const auto& product = addServedProduct(id, name);
        service.grant(email, id);
        return product;
    }

    // A newer release of a product added before, announced by the service from now on.
    void publish(const std::string& id, const std::string& version)
    {
        auto& entry = served.at(id);
        const auto release = releaseOf(entry.product, version, writePackage(entry.product, version));
        entry.product.latestRelease = release;
        service.publishRelease(id, release);
        entry.packages[version] = serve(entry.product, version);
    }

    const std::string& packagePath(const std::string& id, const std::string& version = "1.0.0") const
    {
        return served.at(id).packages.at(version).path;
    }

    // The model's copy of a catalogue product.
    Product product(const std::string& id) const
    {
        for (const auto& product : model->products())
            if (product.id == id)
                return product;
        ADD_FAILURE() << "no product " << id;
        return {};
    }

    std::filesystem::path vst3Bundle(const std::string& name) const { return home.home() / ".vst3" / (name + ".vst3"); }
    std::filesystem::path clapBundle(const std::string& name) const { return home.home() / ".clap" / (name + ".clap"); }

    // The names of the files in the downloads folder (none when the folder does not exist).
    std::vector<std::string> downloads() const
    {
        std::vector<std::string> names;
        if (std::filesystem::exists(folders.downloads()))
            for (const auto& entry : std::filesystem::directory_iterator(folders.downloads()))
                names.push_back(entry.path().filename().string());
        return names;
    }

    // Every notice shown from now on, in order.
    std::vector<Notice>& recordNotices()
    {
        QObject::connect(model.get(), &AppModel::noticeChanged, &context, [this] {
            if (model->notice())
                notices.push_back(*model->notice());
        });
        return notices;
    }

    // Calls `action` once, the first time the product's job reaches a stage that `when` accepts.
    void onStage(const std::string& id, const std::function<bool(const InstallJob::Stage&)>& when,
                 const std::function<void()>& action)
    {
        auto done = std::make_shared<bool>(false);
        QObject::connect(model.get(), &AppModel::jobsChanged, &context, [this, id, when, action, done] {
            const auto found = model->jobs().find(id);
            if (*done || found == model->jobs().end() || !when(found->second.stage))
                return;
            *done = true;
            action();
        });
    }

    static bool isKind(const InstallJob::Stage& stage, InstallJob::Stage::Kind kind) { return stage.kind() == kind; }

    std::map<std::string, Served> served;
    std::vector<Notice> notices;
    QObject context;

private:
    Package writePackage(const Product& product, const std::string& version) const
    {
        return PackageBuilder()
            .addBundle(product.name + ".vst3", InfoPlist{"com.quillmoor." + product.id, version, "1", "14.0"},
                       {{"Contents/x86_64-linux/" + product.name + ".so", "vst3 code " + version, 0755}})
            .addFile(product.name + ".clap", "clap code " + version, 0755)
            .write(home.root() / (product.id + "-" + version + ".zip"));
    }

    static Release releaseOf(const Product& product, const std::string& version, const Package& package)
    {
        return sample::release(
            version,
            {.releasedAt = instant(2026, 2, 1),
             .size = static_cast<std::int64_t>(package.size),
             .sha256 = package.sha256,
             .components = {{PluginFormat::vst3(), product.name + ".vst3", "com.quillmoor." + product.id},
                            {PluginFormat::clap(), product.name + ".clap", "com.quillmoor." + product.id}}});
    }

    ServedPackage serve(const Product& product, const std::string& version)
    {
        return service.addPackageFile(product.id, version, home.root() / (product.id + "-" + version + ".zip"));
    }
};

} // namespace virodo::testing
