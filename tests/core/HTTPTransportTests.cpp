/*
 * Checks that HTTPTransport::send streams package bodies from FakeAccountService into an
 * HTTPBodySink. When a sink is given, its first callback hears the status and expected length once
 * for the final reply, its second gets each chunk, and the returned body stays empty. Faults are
 * set per path: stalls, drops and redirects. The tests check that a timeout gives a TransportError
 * classed as offline and that a cancelled token gives CancellationError. They also check that a
 * dropped connection fails and that a stall released in time completes. A sink's own exception
 * passes through unchanged. The last test refuses a TLS server with a self-signed certificate
 * before any request reaches its handler.
 */
#include "VirodoCore/HTTPTransport.h"

#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "VirodoCore/APIClient.h"
#include "support/Failures.h"
#include "support/FakeAccountService.h"
#include "support/TempHome.h"

namespace virodo {
namespace {

using testing::FakeAccountService;
using testing::Fault;
using testing::patternedBytes;
using testing::thrownBy;
using namespace std::chrono_literals;

// Collects a streamed body as the package download will take it.
struct CollectingSink {
    // Stays empty until the first callback runs, so a reply that was never announced shows as
    // nullopt rather than a stale status.
    std::optional<int> status;
    std::optional<std::int64_t> expectedLength;
    std::string bytes;
    // Counts calls to the first callback, so a redirect whose own reply was also announced would
    // show here as 2.
    int responses = 0;
    // The first lambda records the status and the optional expected length; the second appends
    // each chunk in arrival order. Both capture this, so a copied CollectingSink would keep
    // writing into the original's fields.
    HTTPBodySink sink{[this](int s, std::optional<std::int64_t> length) {
                          ++responses;
                          status = s;
                          expectedLength = length;
                      },
                      [this](std::string_view chunk) { bytes.append(chunk); }};
};

// A plain GET: only the URL is set and every other request field keeps its default.
HTTPRequest getOf(const std::string& url)
{
    HTTPRequest request;
    request.url = url;
    return request;
}

class PackageServingTest : public testing::TempHomeTest {
protected:
    FakeAccountService fake;
};

TEST_F(PackageServingTest, StreamsPackagesFromMemoryAndFromFiles)
{
    // Three MiB plus 17 bytes, an odd length, so the body cannot be a whole number of any
    // power-of-two block.
    const std::string inMemory = patternedBytes(3 * 1024 * 1024 + 17);
    const auto memoryPackage = fake.addPackage("delay", "1.0.0", inMemory);
    const std::string onDisk = patternedBytes(700 * 1024);
    const auto file = home.write("packages/reverb.zip", onDisk);
    // The last argument becomes the file's final path segment, space included, as checked further
    // down.
    const auto filePackage = fake.addPackageFile("reverb", "2.0.0", file, "Reverb 2.zip");

    // Both packages go through the same checks, one served from memory and one read from a file on
    // disk.
    for (const auto& [package, expected] : {std::pair(memoryPackage, inMemory), std::pair(filePackage, onDisk)}) {
        CollectingSink collected;
        // Passing a sink sends the body there instead, which is why response.body is expected to
        // be empty.
        const auto response = HTTPTransport::send(getOf(package.url), HTTPSession{}, {}, &collected.sink);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "");
        EXPECT_EQ(collected.responses, 1);
        EXPECT_EQ(collected.status, 200);
        EXPECT_EQ(collected.expectedLength, static_cast<std::int64_t>(expected.size()));
        EXPECT_TRUE(collected.bytes == expected) << package.url;
        EXPECT_EQ(package.size, static_cast<std::int64_t>(expected.size()));
    }
    EXPECT_EQ(filePackage.path, "packages/reverb/2.0.0/Reverb 2.zip");
    // The fake saw this file path exactly once, so the streamed file was fetched a single time.
    EXPECT_EQ(fake.count(filePackage.path), 1);
}

TEST_F(PackageServingTest, AStalledBodyTimesOutOrIsCancelledAndADroppedOneFails)
{
    const auto package = fake.addPackage("delay", "1.0.0", patternedBytes(1024 * 1024));

    // The stall holds the body after 300 KiB of the 1 MiB package; the same fault is reused for
    // three of the cases below.
    const auto stall = Fault::stalledAfter(300 * 1024);
    fake.addFault(package.path, stall);
    CollectingSink stalled;
    auto error = thrownBy<TransportError>(
        [&] { HTTPTransport::send(getOf(package.url), HTTPSession{300ms}, {}, &stalled.sink); });
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->isCancellation());
    // APIError::from classes a transport failure that is not a cancellation as offline.
    EXPECT_EQ(APIError::from(std::make_exception_ptr(*error)).kind(), APIError::Kind::offline);
    // Every byte sent before the stall reached the sink before the error was thrown.
    EXPECT_EQ(stalled.bytes.size(), 300u * 1024);
    // Releasing the held reply clears the fault before the next case sets one on the same path.
    fake.release(package.path);

    fake.addFault(package.path, stall);
    CancellationSource source;
    // The token is cancelled only once waitUntilHeld reports the stall, so cancellation lands
    // mid-body and not before the request starts.
    std::jthread canceller([&] {
        if (fake.waitUntilHeld(package.path))
            source.cancel();
    });
    CollectingSink cancelled;
    EXPECT_TRUE(thrownBy<CancellationError>(
        [&] { HTTPTransport::send(getOf(package.url), HTTPSession{}, source.token(), &cancelled.sink); }));
    // Joined before release, so the canceller thread has finished with source before the next case
    // runs.
    canceller.join();
    fake.release(package.path);

    // The connection closes after 100 KiB, which must surface as a TransportError rather than a
    // short but successful body.
    fake.addFault(package.path, Fault::droppedAfter(100 * 1024));
    CollectingSink dropped;
    EXPECT_TRUE(
        thrownBy<TransportError>([&] { HTTPTransport::send(getOf(package.url), HTTPSession{}, {}, &dropped.sink); }));

    // A stalled body that is let go in time completes.
    fake.addFault(package.path, stall);
    // With a default session the transfer waits through the stall until this thread releases it,
    // showing that a stall alone is not fatal.
    std::jthread releaser([&] {
        if (fake.waitUntilHeld(package.path))
            fake.release(package.path);
    });
    CollectingSink resumed;
    HTTPTransport::send(getOf(package.url), HTTPSession{}, {}, &resumed.sink);
    releaser.join();
    // The whole 1 MiB arrived, so nothing was lost across the stall.
    EXPECT_EQ(resumed.bytes.size(), 1024u * 1024);
}

TEST_F(PackageServingTest, AFailureOfTheSinkStopsTheTransferAndComesOutUnchanged)
{
    const auto package = fake.addPackage("delay", "1.0.0", patternedBytes(2 * 1024 * 1024));
    // The first callback is nullptr, so a sink may have no announcement handler. The chunk handler
    // throws on the first chunk, as a full disk would.
    HTTPBodySink sink{nullptr, [](std::string_view) { throw std::runtime_error("disk full"); }};
    const auto error =
        thrownBy<std::runtime_error>([&] { HTTPTransport::send(getOf(package.url), HTTPSession{}, {}, &sink); });
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(), "disk full");
}

TEST_F(PackageServingTest, ASinkHearsOnlyTheFinalReplyAfterARedirect)
{
    const auto package = fake.addPackage("delay", "1.0.0", "PK-bytes");
    // The fake answers cdn/delay.zip with a 302 to the package URL, and the redirect carries an
    // HTML body of its own.
    auto redirect = Fault::redirect(302, package.url);
    redirect.body = "<html>moved</html>";
    fake.addFault("cdn/delay.zip", redirect);
    CollectingSink collected;
    const auto response =
        HTTPTransport::send(getOf(fake.baseURL() + "/cdn/delay.zip"), HTTPSession{}, {}, &collected.sink);
    // response.url reports the URL reached after following the redirect.
    EXPECT_EQ(response.url, package.url);
    // One announcement, with the final status, and the redirect's HTML never reaches bytes.
    EXPECT_EQ(collected.responses, 1);
    EXPECT_EQ(collected.status, 200);
    EXPECT_EQ(collected.bytes, "PK-bytes");

    // A reply without a body is announced at its end.
    CollectingSink missing;
    // An unknown package path gives 404; the sink is still told once, with that status, although
    // no chunk arrives.
    EXPECT_EQ(HTTPTransport::send(getOf(fake.baseURL() + "/packages/none/1/none.zip"), HTTPSession{}, {}, &missing.sink)
                  .status,
              404);
    EXPECT_EQ(missing.responses, 1);
    EXPECT_EQ(missing.status, 404);
}

// A certificate for 127.0.0.1 that nobody vouches for.
void writeSelfSignedCertificate(const std::filesystem::path& certificate, const std::filesystem::path& key)
{
    // A P-256 EC key. ASSERT_NE in a void function returns early if generation fails.
    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    ASSERT_NE(pkey, nullptr);
    X509* x509 = X509_new();
    // Serial 1, valid from one minute ago to one hour ahead, so the certificate is current while
    // the test runs.
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
    X509_gmtime_adj(X509_getm_notBefore(x509), -60);
    X509_gmtime_adj(X509_getm_notAfter(x509), 3600);
    X509_set_pubkey(x509, pkey);
    X509_NAME* name = X509_get_subject_name(x509);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer equals subject, so the certificate is self-signed and no authority in a trust store
    // vouches for it.
    X509_set_issuer_name(x509, name);
    X509_sign(x509, pkey, EVP_sha256());
    // PEM files for httplib::SSLServer to load; the return values of these writes are not checked.
    FILE* out = std::fopen(certificate.c_str(), "w");
    PEM_write_X509(out, x509);
    std::fclose(out);
    out = std::fopen(key.c_str(), "w");
    PEM_write_PrivateKey(out, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
    X509_free(x509);
    EVP_PKEY_free(pkey);
}

TEST_F(PackageServingTest, RefusesAServerWhoseCertificateCannotBeVerified)
{
    const auto certificate = home.tmp() / "server.pem";
    const auto key = home.tmp() / "server.key";
    writeSelfSignedCertificate(certificate, key);
    httplib::SSLServer server(certificate.c_str(), key.c_str());
    ASSERT_TRUE(server.is_valid());
    int requests = 0;
    server.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
        ++requests;
        response.set_content("{}", "application/json");
    });
    // Binds to a free port on the loopback address and returns it for the client URL.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    // Busy-waits until the server listens, so the client cannot connect before the server accepts.
    while (!server.is_running())
        std::this_thread::sleep_for(1ms);

    const APIClient client("https://127.0.0.1:" + std::to_string(port), HTTPSession{}, "agent");
    // The request would carry the token "secret"; requests staying 0 shows it never got past the
    // TLS handshake.
    const auto error = thrownBy<APIError>([&] { client.get<NoContent>("v1/status", std::string("secret")); });
    // Stopped and joined before any ASSERT, because an early return with a joinable std::thread
    // would call std::terminate.
    server.stop();
    thread.join();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), APIError::Kind::offline) << *error;
    // The error detail must mention the certificate, so the failure is reported as a verification
    // failure.
    EXPECT_NE(error->detail().find("certificate"), std::string::npos) << error->detail();
    EXPECT_EQ(requests, 0);
}

} // namespace
} // namespace virodo
