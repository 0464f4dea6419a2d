// The fetch, the request object and the browser launcher against a scripted
// loopback server and a stand-in browser script.
#include "lib/http.h"
#include "lib/redirect_page.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_scale.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace nuvex {
namespace {

using test::LoopbackHttpServer;
using Mode = LoopbackHttpServer::Reply::Mode;
using Clock = std::chrono::steady_clock;

HttpLimits ShortLimits() {
    HttpLimits limits;
    limits.connectTimeoutMs = 2000;
    limits.readTimeoutMs = 1000;
    limits.totalTimeoutMs = test::ScaledMs(20'000);
    limits.maxBodyBytes = 1u << 20;
    return limits;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Everything up to the empty line.
std::string Head(const std::string& request) {
    return request.substr(0, request.find("\r\n\r\n") + 4);
}

std::string Body(const std::string& request) {
    const auto end = request.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : request.substr(end + 4);
}

bool HasLine(const std::string& request, const std::string& line) {
    return Head(request).find("\r\n" + line + "\r\n") != std::string::npos;
}

std::string HostLine(const LoopbackHttpServer& server) {
    return "Host: 127.0.0.1:" + std::to_string(server.port());
}

// ---- The text fetch -------------------------------------------------------

TEST(FetchRequest, GetCarriesExactlyTheseHeaderLines) {
    LoopbackHttpServer server;
    server.Enqueue(LoopbackHttpServer::Response(200, "ok"));
    EXPECT_EQ(FetchUrlText(server.Url("/check/feed.asp?a=1&b=%41"), ShortLimits()), "ok\r\n");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], "GET /check/feed.asp?a=1&b=%41 HTTP/1.0\r\n" + HostLine(server) +
                                        "\r\n"
                                        "User-Agent: Mozilla/4.0 (compatible)\r\n"
                                        "Content-Length: 0\r\n"
                                        "\r\n");
}

TEST(FetchRequest, UserOfTheUrlBecomesBasicAuthorization) {
    LoopbackHttpServer server;
    server.Enqueue(LoopbackHttpServer::Response(200, "ok"));
    const std::string url = "http://bob:se%3Acret@127.0.0.1:" + std::to_string(server.port()) + "/";
    EXPECT_EQ(FetchUrlText(url, ShortLimits()), "ok\r\n");
    ASSERT_EQ(server.Requests().size(), 1u);
    // base64("bob:se:cret"); the line stands between Host and User-Agent.
    EXPECT_EQ(server.Requests()[0], "GET / HTTP/1.0\r\n" + HostLine(server) +
                                        "\r\n"
                                        "Authorization: Basic Ym9iOnNlOmNyZXQ=\r\n"
                                        "User-Agent: Mozilla/4.0 (compatible)\r\n"
                                        "Content-Length: 0\r\n"
                                        "\r\n");
}

TEST(FetchRequest, ClientSendsBodyAndCookiesAndReadsTheAnswer) {
    LoopbackHttpServer server;
    server.Enqueue(LoopbackHttpServer::Response(
        201, "<r/>",
        {"Set-Cookie: b=3; path=/", "Content-Type: text/xml", "Location: /next", "Location:  /last "}));
    THTTPSend http;
    http.Cookies = {{"a", "1"}, {"b", "2"}};
    http.Document = "x=1";
    http.MimeType = "application/x-www-form-urlencoded";
    http.KeepAlive = false;
    EXPECT_TRUE(http.HTTPMethod("post", server.Url("/form")));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], "POST /form HTTP/1.0\r\n" + HostLine(server) +
                                        "\r\n"
                                        "Cookie: a=1; b=2\r\n"
                                        "User-Agent: Mozilla/4.0 (compatible)\r\n"
                                        "Content-Type: application/x-www-form-urlencoded\r\n"
                                        "Content-Length: 3\r\n"
                                        "Connection: close\r\n"
                                        "\r\n"
                                        "x=1");
    EXPECT_EQ(http.ResultCode, 201);
    EXPECT_EQ(http.ResultString, "Status");
    EXPECT_EQ(http.Document, "<r/>");
    EXPECT_EQ(http.MimeType, "text/xml");
    EXPECT_EQ(http.Location, "/last");
    EXPECT_EQ(http.Cookies, (std::map<std::string, std::string>{{"a", "1"}, {"b", "3"}}));
}

TEST(FetchBody, LinesAreRejoinedWithCrLfAfterEach) {
    LoopbackHttpServer server;
    server.Enqueue(LoopbackHttpServer::Response(200, "a\nb\r\nc\rd"));
    server.Enqueue(LoopbackHttpServer::Response(200, ""));
    EXPECT_EQ(FetchUrlText(server.Url("/"), ShortLimits()), "a\r\nb\r\nc\r\nd\r\n");
    std::vector<std::string> lines{"stale"};
    EXPECT_TRUE(FetchUrlLines(server.Url("/"), lines, ShortLimits()));
    EXPECT_TRUE(lines.empty());
}

TEST(FetchBody, ErrorPageIsStillText) {
    LoopbackHttpServer server;
    server.Enqueue(LoopbackHttpServer::Response(404, "<h1>Not here</h1>"));
    EXPECT_EQ(FetchUrlText(server.Url("/missing"), ShortLimits()), "<h1>Not here</h1>\r\n");
}

TEST(FetchBody, ReplyWithoutLengthIsReadUntilClose) {
    LoopbackHttpServer server;
    server.Enqueue("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nline1\nline2");
    EXPECT_EQ(FetchUrlText(server.Url("/"), ShortLimits()), "line1\r\nline2\r\n");
}

// ---- Redirects by hand ----------------------------------------------------

TEST(FetchRedirect, LocationOnA200IsFollowedOnceWithoutCookies) {
    LoopbackHttpServer server;
    server.Enqueue(LoopbackHttpServer::Response(
        200, "first", {"Set-Cookie: sid=42; path=/", "Location: " + server.Url("/second")}));
    server.Enqueue(LoopbackHttpServer::Response(200, "second"));
    EXPECT_EQ(FetchUrlText(server.Url("/first"), ShortLimits()), "second\r\n");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n")), "GET /second HTTP/1.0");
    EXPECT_EQ(requests[1].find("Cookie"), std::string::npos);
}

TEST(FetchRedirect, LocationEqualToTheUrlIsNotFollowed) {
    LoopbackHttpServer server;
    server.Enqueue(LoopbackHttpServer::Response(302, "same", {"Location: " + server.Url("/here")}));
    server.Enqueue(LoopbackHttpServer::Response(200, "should not be asked"));
    EXPECT_EQ(FetchUrlText(server.Url("/here"), ShortLimits()), "same\r\n");
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(FetchRedirect, ChainEndsAtTheSecondResponse) {
    LoopbackHttpServer server;
    server.Enqueue(LoopbackHttpServer::Response(302, "", {"Location: " + server.Url("/b")}));
    server.Enqueue(LoopbackHttpServer::Response(301, "body of b", {"Location: " + server.Url("/c")}));
    server.Enqueue(LoopbackHttpServer::Response(200, "body of c"));
    EXPECT_EQ(FetchUrlText(server.Url("/a"), ShortLimits()), "body of b\r\n");
    EXPECT_EQ(server.Requests().size(), 2u);
}

// A Location is relative unless it starts with a scheme, whatever its query holds.
TEST(FetchRedirect, RelativeLocationIsTakenAgainstTheUrl) {
    struct Row {
        const char* location;
        const char* requestLine;
    };
    const Row rows[] = {
        {"  next?x=1  ", "GET /dir/next?x=1 HTTP/1.0"},
        {"/login?next=https://mail.example/", "GET /login?next=https://mail.example/ HTTP/1.0"},
        {"login?u=http://x", "GET /dir/login?u=http://x HTTP/1.0"},
        {"../up#frag", "GET /up HTTP/1.0"},
    };
    for (const Row& row : rows) {
        LoopbackHttpServer server;
        server.Enqueue(LoopbackHttpServer::Response(302, "", {std::string("Location: ") + row.location}));
        server.Enqueue(LoopbackHttpServer::Response(200, "next"));
        EXPECT_EQ(FetchUrlText(server.Url("/dir/page"), ShortLimits()), "next\r\n") << row.location;
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 2u) << row.location;
        EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n")), row.requestLine);
    }
}

TEST(FetchRedirect, LocationToOtherProtocolsIsRefused) {
    LoopbackHttpServer server;
    server.Enqueue(LoopbackHttpServer::Response(302, "moved", {"Location: file:///etc/passwd"}));
    EXPECT_EQ(FetchUrlText(server.Url("/"), ShortLimits()), "");
    // gopher would let a hostile server make the fetch send any bytes to any port.
    const std::string smuggled =
        "gopher://127.0.0.1:" + std::to_string(server.port()) + "/_GET%20/smuggled%20HTTP/1.0%0D%0A%0D%0A";
    server.Enqueue(LoopbackHttpServer::Response(302, "moved", {"Location: " + smuggled}));
    EXPECT_EQ(FetchUrlText(server.Url("/"), ShortLimits()), "");
    EXPECT_EQ(server.Requests().size(), 2u);
}

// ---- Failures and bounds --------------------------------------------------

TEST(FetchFailure, ClosedPortGivesEmptyTextQuickly) {
    const int port = test::FreeLoopbackPort();
    const auto start = Clock::now();
    EXPECT_EQ(FetchUrlText("http://127.0.0.1:" + std::to_string(port) + "/", ShortLimits()), "");
    std::vector<std::string> lines;
    EXPECT_FALSE(FetchUrlLines("http://127.0.0.1:" + std::to_string(port) + "/", lines, ShortLimits()));
    EXPECT_LT(SecondsSince(start), 2.0);
}

TEST(FetchFailure, NonHttpUrlsAreRefused) {
    EXPECT_EQ(FetchUrlText("file:///etc/hostname"), "");
    EXPECT_EQ(FetchUrlText("ftp://127.0.0.1/x"), "");
    EXPECT_EQ(FetchUrlText(""), "");
}

TEST(FetchFailure, BodyOverTheBoundFails) {
    LoopbackHttpServer server;
    server.Enqueue({"HTTP/1.0 200 OK\r\n\r\n", Mode::SendForever});
    server.Enqueue(LoopbackHttpServer::Response(200, std::string((1u << 20) + 1, 'x')));
    const auto start = Clock::now();
    EXPECT_EQ(FetchUrlText(server.Url("/forever"), ShortLimits()), "");
    EXPECT_EQ(FetchUrlText(server.Url("/big"), ShortLimits()), "");
    EXPECT_LT(SecondsSince(start), 10.0);
}

TEST(FetchFailure, EndlessHeadersFail) {
    LoopbackHttpServer server;
    std::string reply = "HTTP/1.0 200 OK\r\n";
    for (int i = 0; i < 1000; ++i) {
        reply += "X-Filler-" + std::to_string(i) + ": yes\r\n";
    }
    server.Enqueue(reply + "Content-Length: 2\r\n\r\nok");
    EXPECT_EQ(FetchUrlText(server.Url("/"), ShortLimits()), "");
}

TEST(FetchFailure, SilentServerFailsAfterTheReadTimeout) {
    LoopbackHttpServer server;
    server.Enqueue({"", Mode::Stall});
    server.Enqueue({"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nhalf", Mode::Stall});
    for (const char* path : {"/silent", "/half"}) {
        const auto start = Clock::now();
        EXPECT_EQ(FetchUrlText(server.Url(path), ShortLimits()), "") << path;
        const double took = SecondsSince(start);
        EXPECT_GE(took, 0.9) << path;
        EXPECT_LT(took, nuvex::test::ScaledSeconds(5.0)) << path;
    }
}

TEST(FetchConcurrency, ParallelFetchesEachGetTheirAnswer) {
    LoopbackHttpServer server;
    constexpr int kThreads = 4;
    for (int i = 0; i < kThreads; ++i) {
        server.Enqueue(LoopbackHttpServer::Response(200, "same"));
    }
    std::vector<std::string> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] { results[i] = FetchUrlText(server.Url("/"), ShortLimits()); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& r : results) {
        EXPECT_EQ(r, "same\r\n");
    }
}

// ---- The request object ---------------------------------------------------

THTTPGetSerial Request(const std::string& url) {
    THTTPGetSerial get;
    get.Url = url;
    get.Limits = ShortLimits();
    return get;
}

TEST(GetSerial, GetCarriesAcceptAgentAndCacheBypass) {
    LoopbackHttpServer server;
    server.Enqueue(
        LoopbackHttpServer::Response(200, "<feed/>", {"Content-Type: application/atom+xml"}, "HTTP/1.1"));
    THTTPGetSerial get = Request(server.Url("/mail/feed"));
    get.Referrer = "http://example.invalid/from";
    EXPECT_TRUE(get.GetUrl(false));
    EXPECT_EQ(get.StatusCode, 200);
    EXPECT_EQ(get.Text, "<feed/>");
    EXPECT_EQ(get.ContentType, "application/atom+xml");
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string r = server.Requests()[0];
    EXPECT_EQ(r.substr(0, r.find("\r\n")), "GET /mail/feed HTTP/1.1");
    EXPECT_TRUE(HasLine(r, "Accept: */*"));
    EXPECT_TRUE(HasLine(r, "User-Agent: Tolvane HTTPGet"));
    EXPECT_TRUE(HasLine(r, "Referer: http://example.invalid/from"));
    EXPECT_TRUE(HasLine(r, "Cache-Control: no-cache"));
    EXPECT_TRUE(HasLine(r, "Pragma: no-cache"));
    EXPECT_EQ(r.find("Content-Type"), std::string::npos);
    EXPECT_EQ(r.find("Authorization"), std::string::npos);
}

TEST(GetSerial, RefusedLoginGivesStatusAndNoText) {
    LoopbackHttpServer server;
    server.Enqueue(LoopbackHttpServer::Response(401, "go away", {"Connection: close"}, "HTTP/1.1"));
    THTTPGetSerial get = Request(server.Url("/feed"));
    EXPECT_FALSE(get.GetUrl(true));
    EXPECT_EQ(get.StatusCode, 401);
    EXPECT_EQ(get.Text, "");
}

// The dropped error page counts against the body bound: an endless one ends the
// request at once, and the refused login is still told from a network failure.
TEST(GetSerial, EndlessErrorPageStopsAtTheBodyBound) {
    LoopbackHttpServer server;
    server.Enqueue({"HTTP/1.1 401 Unauthorized\r\nContent-Type: text/html\r\n\r\n", Mode::SendForever});
    THTTPGetSerial get = Request(server.Url("/feed"));
    get.Limits.maxBodyBytes = 64 * 1024;
    get.Limits.totalTimeoutMs = 8000;
    const auto start = Clock::now();
    EXPECT_FALSE(get.GetUrl(false));
    EXPECT_LT(SecondsSince(start), 4.0);
    EXPECT_EQ(get.StatusCode, 401);
    EXPECT_EQ(get.Text, "");
}

TEST(GetSerial, CredentialsAnswerABasicChallenge) {
    LoopbackHttpServer server;
    server.Enqueue(LoopbackHttpServer::Response(
        401, "who?", {"WWW-Authenticate: Basic realm=\"mail\"", "Connection: close"}, "HTTP/1.1"));
    server.Enqueue(LoopbackHttpServer::Response(200, "<feed>3</feed>", {"Connection: close"}, "HTTP/1.1"));
    THTTPGetSerial get = Request(server.Url("/feed"));
    get.UseCache = true;
    get.UserName = "ann";
    get.Password = "pa:ss";
    EXPECT_TRUE(get.GetUrl(false));
    EXPECT_EQ(get.StatusCode, 200);
    EXPECT_EQ(get.Text, "<feed>3</feed>");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].find("Authorization"), std::string::npos);
    EXPECT_TRUE(HasLine(requests[1], "Authorization: Basic YW5uOnBhOnNz"));
    EXPECT_EQ(requests[1].find("no-cache"), std::string::npos);
}

TEST(GetSerial, PostCarriesBodyAndHeaderText) {
    LoopbackHttpServer server;
    server.Enqueue(LoopbackHttpServer::Response(200, "posted", {"Connection: close"}, "HTTP/1.1"));
    server.Enqueue(LoopbackHttpServer::Response(200, "xml", {"Connection: close"}, "HTTP/1.1"));
    THTTPGetSerial form = Request(server.Url("/upload"));
    form.PostData = "a=1&b=two";
    form.ExtraHeaders = "X-One: 1\r\nX-Two: 2";
    EXPECT_TRUE(form.GetUrl(false));
    EXPECT_EQ(form.Text, "posted");

    THTTPGetSerial soap = Request(server.Url("/soap"));
    soap.PostData = std::string(3000, 'p'); // long enough that a client might ask to continue first
    soap.ContentTypeLine = "Content-Type: text/xml; charset=utf-8";
    EXPECT_TRUE(soap.GetUrl(false));

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "POST /upload HTTP/1.1");
    EXPECT_NE(Head(requests[0])
                  .find("Content-Type: application/x-www-form-urlencoded\r\n"
                        "X-One: 1\r\nX-Two: 2\r\n"),
              std::string::npos);
    EXPECT_EQ(Body(requests[0]), "a=1&b=two");
    EXPECT_TRUE(HasLine(requests[1], "Content-Type: text/xml; charset=utf-8"));
    EXPECT_EQ(requests[1].find("x-www-form-urlencoded"), std::string::npos);
    EXPECT_EQ(requests[1].find("Expect"), std::string::npos);
    EXPECT_EQ(Body(requests[1]), std::string(3000, 'p'));
}

TEST(GetSerial, ServerRedirectIsFollowed) {
    LoopbackHttpServer server;
    server.Enqueue(
        LoopbackHttpServer::Response(302, "", {"Location: /final", "Connection: close"}, "HTTP/1.1"));
    server.Enqueue(LoopbackHttpServer::Response(200, "final", {"Connection: close"}, "HTTP/1.1"));
    THTTPGetSerial get = Request(server.Url("/start"));
    EXPECT_TRUE(get.GetUrl(false));
    EXPECT_EQ(get.StatusCode, 200);
    EXPECT_EQ(get.Text, "final");
}

TEST(GetSerial, SizeQueryNeedsAContentLength) {
    LoopbackHttpServer server;
    server.Enqueue("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nno length");
    server.Enqueue("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nno length");
    THTTPGetSerial sized = Request(server.Url("/"));
    sized.QuerySize = true;
    EXPECT_FALSE(sized.GetUrl(false));
    EXPECT_EQ(sized.StatusCode, 200);
    EXPECT_EQ(sized.Text, "");

    THTTPGetSerial plain = Request(server.Url("/"));
    EXPECT_TRUE(plain.GetUrl(false));
    EXPECT_EQ(plain.Text, "no length");
}

TEST(GetSerial, NoResponseGivesStatusZero) {
    const int port = test::FreeLoopbackPort();
    THTTPGetSerial closed = Request("http://127.0.0.1:" + std::to_string(port) + "/feed");
    const auto start = Clock::now();
    EXPECT_FALSE(closed.GetUrl(false));
    EXPECT_EQ(closed.StatusCode, 0);
    EXPECT_EQ(closed.Text, "");
    EXPECT_LT(SecondsSince(start), 2.0);

    LoopbackHttpServer server;
    server.Enqueue({"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\npartial", Mode::Stall});
    THTTPGetSerial stalled = Request(server.Url("/feed"));
    EXPECT_FALSE(stalled.GetUrl(false));
    EXPECT_EQ(stalled.StatusCode, 0);
    EXPECT_EQ(stalled.Text, "");

    THTTPGetSerial notHttp = Request("ftp://127.0.0.1/feed");
    EXPECT_FALSE(notHttp.GetUrl(false));
    EXPECT_EQ(notHttp.StatusCode, 0);
}

TEST(GetSerial, PlainServerOnAnHttpsUrlIsNoResponse) {
    LoopbackHttpServer server; // plain HTTP: it never answers a TLS hello
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/feed";
    THTTPGetSerial get = Request(url);
    EXPECT_FALSE(get.GetUrl(false));
    EXPECT_EQ(get.StatusCode, 0);
    EXPECT_EQ(get.Text, "");
    EXPECT_EQ(FetchUrlText(url, ShortLimits()), "");
    // Had either client spoken plain HTTP, the server would have logged a request.
    EXPECT_TRUE(server.Requests().empty());
}

// ---- HTTPS against a test CA ----------------------------------------------

class Https : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        certs_ = test::TestCertificates::Make(dir_.path(), error);
        if (!certs_) {
            GTEST_SKIP() << error;
        }
    }

    // Both clients against one URL: the fetch's text and the request object's status.
    std::pair<std::string, int> FetchBoth(LoopbackHttpServer& server, const std::string& url) {
        server.Enqueue(LoopbackHttpServer::Response(200, "secure"));
        server.Enqueue(LoopbackHttpServer::Response(200, "secure", {"Connection: close"}, "HTTP/1.1"));
        const std::string text = FetchUrlText(url, ShortLimits());
        THTTPGetSerial get = Request(url);
        get.GetUrl(false);
        EXPECT_EQ(get.Text, get.StatusCode == 200 ? "secure" : "");
        return {text, get.StatusCode};
    }

    test::TempDir dir_;
    std::optional<test::TestCertificates> certs_;
};

TEST_F(Https, TrustedCertificateForTheRightNameIsAccepted) {
    test::ScopedEnv trust("SSL_CERT_FILE", certs_->caFile);
    LoopbackHttpServer server(*certs_);
    EXPECT_EQ(FetchBoth(server, server.Url("/feed")), std::make_pair(std::string("secure\r\n"), 200));
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_TRUE(HasLine(server.Requests()[0], "Host: localhost:" + std::to_string(server.port())));
}

TEST_F(Https, UntrustedCertificateIsRefusedByBothClients) {
    test::ScopedEnv trust("SSL_CERT_FILE", certs_->otherCaFile);
    LoopbackHttpServer server(*certs_);
    EXPECT_EQ(FetchBoth(server, server.Url("/feed")), std::make_pair(std::string(), 0));
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(server.FailedHandshakes(), 2);
}

TEST_F(Https, CertificateForAnotherNameIsRefusedByBothClients) {
    test::ScopedEnv trust("SSL_CERT_FILE", certs_->caFile);
    LoopbackHttpServer server(*certs_);
    // The certificate names "localhost", not the address.
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/feed";
    EXPECT_EQ(FetchBoth(server, url), std::make_pair(std::string(), 0));
    EXPECT_TRUE(server.Requests().empty());
}

// ---- The browser launcher -------------------------------------------------

class BrowserLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        script_ = dir_.file("browser.sh");
        out_ = dir_.file("opened.txt");
        // Records its own id first, so a test can see the process go away.
        std::ofstream(script_) << "#!/bin/sh\necho $$ > '" << out_ << ".pid'\nprintf '%s' \"$1\" > '" << out_
                               << ".tmp' && mv '" << out_ << ".tmp' '" << out_ << "'\n";
        ::chmod(script_.c_str(), 0700);
        ::setenv("NUVEX_BROWSER", script_.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("NUVEX_BROWSER"); }

    // The argument the script got, or nothing after timeoutMs.
    std::optional<std::string> Opened(int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            std::ifstream in(out_);
            if (in) {
                std::stringstream text;
                text << in.rdbuf();
                return text.str();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    // True once the script's process is gone for good: ended and reaped (a
    // zombie keeps its /proc entry).
    bool ScriptProcessGone(int timeoutMs) {
        std::ifstream in(out_ + ".pid");
        int pid = 0;
        if (!(in >> pid) || pid <= 0) {
            return false;
        }
        const std::string proc = "/proc/" + std::to_string(pid);
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        struct stat st;
        while (::stat(proc.c_str(), &st) == 0) {
            if (Clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    test::TempDir dir_;
    std::string script_;
    std::string out_;
};

TEST_F(BrowserLaunch, UrlIsTrimmedAndHandedOverAsOneArgument) {
    const auto start = Clock::now();
    OpenUrlInBrowser(" \t http://example.invalid/a b;$(touch x)\r\n");
    EXPECT_LT(SecondsSince(start), 0.5);
    EXPECT_EQ(Opened(5000), "http://example.invalid/a b;$(touch x)");
    // The launcher is reaped once it ends: no zombie stays behind.
    EXPECT_TRUE(ScriptProcessGone(5000));
}

TEST_F(BrowserLaunch, BlankUrlAndOtherSchemesOpenNothing) {
    OpenUrlInBrowser(" \t\r\n ");
    OpenUrlInBrowser("");
    OpenUrlInBrowser("file:///etc/passwd");
    OpenUrlInBrowser("smb://host/share");
    OpenUrlInBrowser("--help");
    OpenUrlInBrowser(script_);
    EXPECT_EQ(Opened(1500), std::nullopt);
}

TEST_F(BrowserLaunch, OwnRedirectPageIsOpenedByItsPath) {
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir_.path());
    const std::string page = WriteRedirectPage("https://mail.example.org/?p=secret");
    ASSERT_FALSE(page.empty());
    OpenUrlInBrowser(page);
    EXPECT_EQ(Opened(5000), page);
}

TEST_F(BrowserLaunch, BrowserSettingIsACommandLine) {
    test::TempDir spaced;
    const std::string program = spaced.file("my browser");
    std::ofstream(program) << "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$2\" > '" << out_ << ".tmp' && mv '" << out_
                           << ".tmp' '" << out_ << "'\n";
    ::chmod(program.c_str(), 0700);
    ::setenv("NUVEX_BROWSER", ("'" + program + "' --new-tab").c_str(), 1);
    OpenUrlInBrowser("https://example.invalid/x");
    EXPECT_EQ(Opened(5000), "--new-tab|https://example.invalid/x");
}

TEST_F(BrowserLaunch, MissingBrowserIsQuiet) {
    ::setenv("NUVEX_BROWSER", dir_.file("no-such-browser").c_str(), 1);
    const auto start = Clock::now();
    OpenUrlInBrowser("http://example.invalid/");
    EXPECT_LT(SecondsSince(start), 0.5);
    EXPECT_EQ(Opened(500), std::nullopt);
}

} // namespace
} // namespace nuvex
