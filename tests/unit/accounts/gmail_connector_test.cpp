// The Gmail account: its feed against a loopback HTTPS server with a test CA,
// its POP3 access against a scripted peer, and its sign-in pages.
#include "accounts/gmail_connector.h"
#include "lib/clock.h"
#include "lib/codepage.h"
#include "lib/crypt_url.h"
#include "lib/host_config.h"
#include "lib/stop_signal.h"
#include "tests/support/account_fixture.h"
#include "tests/support/fake_transport.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_scale.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace nuvex {
namespace {

using test::LoopbackHttpServer;

constexpr const char* kIdPrefix = "tag:gmail.google.com,2004:";

std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(NUVEX_TEST_DATA) + "/feed/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A feed of count entries numbered newest first from newest down.
std::string Feed(int fullcount, int newest, int count) {
    std::string feed = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<feed version=\"0.3\">\n<fullcount>" +
                       std::to_string(fullcount) + "</fullcount>\n";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(newest - i);
        feed += "<entry><title>Subject " + n + "</title><summary>Preview " + n + "</summary><id>" +
                kIdPrefix + n + "</id><author><name>Sender " + n + "</name><email>s" + n +
                "@example.org</email></author></entry>\n";
    }
    return feed + "</feed>\n";
}

struct RecordingSink final : NavigationSink {
    void PostNavigate(const std::string& u, const std::string& /*command*/) override { urls.push_back(u); }
    std::vector<std::string> urls;
};

class GMailConnectorTest : public test::TlsAccountTest {
protected:
    void SetUp() override {
        TlsAccountTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        server = std::make_unique<LoopbackHttpServer>(certs);
        host.WriteCfgStr(gmail_keys::kFeedUrl, server->Url("/gmail/feed/atom"));
        context.registry = registry.get();
        context.navigation = &sink;
    }

    std::unique_ptr<TNuvex_GMailConnector>
    Account(const std::string& ctype = "0", std::vector<std::pair<std::string, std::string>> extra = {}) {
        TAccountFields f;
        f.userName = "ann@gmail.com";
        f.email = "ann@gmail.com";
        f.typeKeys = {{"PASSWORD", "pw"}, {"CTYPE", ctype}};
        f.typeKeys.insert(f.typeKeys.end(), extra.begin(), extra.end());
        return Load<TNuvex_GMailConnector>(GMailConnectorClass(), f, "GMAIL_0");
    }

    // The first request goes without credentials; the server asks for them.
    void Serve(const std::string& reply) {
        server->Enqueue(LoopbackHttpServer::Response(401, "", {"WWW-Authenticate: Basic realm=\"feed\""}));
        server->Enqueue(reply);
    }
    void ServeFeed(const std::string& body) {
        Serve(LoopbackHttpServer::Response(200, body, {"Content-Type: application/atom+xml; charset=utf-8"}));
    }
    std::string Marker() { return host.ReadCfgStr("LASTID_GMAIL_0").value_or("(none)"); }
    static std::pair<std::int32_t, std::string> Error(TNuvex_GenericConnector& account) {
        return LastError(account);
    }

    std::unique_ptr<LoopbackHttpServer> server;
    RecordingSink sink;
};

TEST_F(GMailConnectorTest, FullcountFiveWithThreeNewListsThemAsAPersonReadsThem) {
    host.WriteCfgStr("LASTID_GMAIL_0", std::string(kIdPrefix) + "1502");
    ServeFeed(Fixture("five_three_new.xml"));
    auto account = Account();
    ASSERT_EQ(account->CheckMail(), kStatusOk);
    EXPECT_EQ(account->UnreadCount, 5);
    EXPECT_EQ(account->NewCount, 3);
    EXPECT_EQ(Marker(), std::string(kIdPrefix) + "1505");

    // Credentials went in answer to the challenge, as Basic over TLS.
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].find("Authorization:"), std::string::npos);
    EXPECT_EQ(requests[1].rfind("GET /gmail/feed/atom HTTP/1.", 0), 0u) << requests[1];
    EXPECT_NE(requests[1].find("Authorization: Basic YW5uQGdtYWlsLmNvbTpwdw=="), std::string::npos);

    TNotifyMessages list;
    account->AddNotifyItems(list, false);
    ASSERT_EQ(list.Count(), 3);
    struct Row {
        const char* sender;
        const char* subject;
        const char* detail;
    };
    const Row rows[] = {
        // CDATA is literal: its entity and markup are what the sender wrote.
        {"Bj\xC3\xB6rn \"Bear\" Ek <bjorn@example.org>", "Caf&eacute; <b>&</b> friends",
         "Lunch at 12? Bring the R&D notes > the old ones"},
        {"Carol <carol@example.org>",
         "R\xC3\xA9sum\xC3\xA9 for AT&T \xE2\x82\xAC"
         "5",
         "Prix: 5\xC2\xA0\xE2\x82\xAC &lt;not a tag&gt;"},
        // A name without an address shows no sender.
        {"", "No address here", ""},
    };
    for (int i = 0; i < 3; ++i) {
        const TNotifyMessageItem& item = list.Item(i);
        EXPECT_EQ(item.ItemKind, kNotifyMessage);
        EXPECT_EQ(item.AccountRef, "GMAIL_0");
        EXPECT_EQ(item.Sender, rows[i].sender) << i;
        EXPECT_EQ(item.Subject, rows[i].subject) << i;
        EXPECT_EQ(item.Detail, rows[i].detail) << i;
    }
}

TEST_F(GMailConnectorTest, MarkerEntryFirstFindsNothingNew) {
    host.WriteCfgStr("LASTID_GMAIL_0", std::string(kIdPrefix) + "1505");
    ServeFeed(Fixture("five_three_new.xml"));
    auto account = Account();
    ASSERT_EQ(account->CheckMail(), kStatusOk);
    EXPECT_EQ(account->UnreadCount, 5);
    EXPECT_EQ(account->NewCount, 0);
    EXPECT_TRUE(account->Headers.empty());
    EXPECT_EQ(Marker(), std::string(kIdPrefix) + "1505");
    TNotifyMessages list;
    account->AddNotifyItems(list, false);
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(GMailConnectorTest, TwentyFiveNewKeepTwentyBehindASummary) {
    ServeFeed(Feed(31, 2025, 25));
    auto account = Account();
    ASSERT_EQ(account->CheckMail(), kStatusOk);
    EXPECT_EQ(account->UnreadCount, 31);
    EXPECT_EQ(account->NewCount, 25);
    EXPECT_TRUE(account->MoreThanShown);
    ASSERT_EQ(account->Headers.size(), 20u);
    EXPECT_EQ(account->Headers.front().Subject, "Subject 2025");
    EXPECT_EQ(account->Headers.back().Subject, "Subject 2006");
    EXPECT_EQ(Marker(), std::string(kIdPrefix) + "2025");
    TNotifyMessages list;
    account->AddNotifyItems(list, false);
    ASSERT_EQ(list.Count(), 21);
    EXPECT_EQ(list.Item(0).ItemKind, kNotifySummary);
    EXPECT_EQ(list.Item(0).Count, 31);
}

TEST_F(GMailConnectorTest, AnIdOneDigitLongerIsNewer) {
    // Compared as plain text, "1000" would sort below the marker "999" and
    // the new message would never be announced.
    host.WriteCfgStr("LASTID_GMAIL_0", std::string(kIdPrefix) + "999");
    ServeFeed(Feed(2, 1000, 2));
    auto account = Account();
    ASSERT_EQ(account->CheckMail(), kStatusOk);
    EXPECT_EQ(account->NewCount, 1);
    EXPECT_EQ(Marker(), std::string(kIdPrefix) + "1000");
}

TEST(FeedIds, CompareByTextBeforeTheNumberThenNumberThenText) {
    struct Row {
        const char* a;
        const char* b;
        bool after;
    };
    const Row rows[] = {
        {"tag:x:1000", "tag:x:999", true},
        {"tag:x:999", "tag:x:1000", false},
        {"tag:x:5", "tag:x:5", false},
        {"tag:x:05", "tag:x:4", true},
        {"tag:x:1", "", true},
        {"", "", false},
        {"b", "a", true},
        {"tag:y:1", "tag:x:9", true},
        {"tag:x:9", "tag:y:1", false},
        {"tag:x:005", "tag:x:5", false},
        {"tag:x:5", "tag:x:005", true},
        // These three once made a cycle.
        {"tag:x:1002", "tag:x:999", true},
        {"tag:x:999", "tag:x:10J2", false},
        {"tag:x:10J2", "tag:x:999", true},
        {"tag:x:10J2", "tag:x:1002", true},
        {"tag:x:1002", "tag:x:10J2", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FeedIdAfter(row.a, row.b), row.after) << row.a << " vs " << row.b;
    }
}

TEST_F(GMailConnectorTest, FailuresGetTheirClassAndLeaveTheMarker) {
    host.WriteCfgStr("LASTID_GMAIL_0", "keep");
    const std::string feed = Feed(3, 300, 3);
    struct Row {
        const char* what;
        std::vector<std::string> replies;
        std::int32_t code;
    };
    const std::string challenge =
        LoopbackHttpServer::Response(401, "", {"WWW-Authenticate: Basic realm=\"feed\""});
    const Row rows[] = {
        {"wrong password", {challenge, challenge}, kErrorLogin},
        {"not a feed",
         {challenge, LoopbackHttpServer::Response(200, "<html><body>Sign in</body></html>")},
         kErrorUnreachable},
        {"server error", {challenge, LoopbackHttpServer::Response(503, feed)}, kErrorUnreachable},
        // The length promises the whole feed, the server stops halfway.
        {"cut halfway",
         {challenge, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(feed.size()) + "\r\n\r\n" +
                         feed.substr(0, feed.size() / 2)},
         kErrorUnreachable},
        // No length: the closed connection ends a body without "</feed".
        {"cut without a length",
         {challenge, "HTTP/1.0 200 OK\r\n\r\n" + feed.substr(0, feed.size() / 2)},
         kErrorUnreachable},
        {"a feed element missing",
         {challenge, LoopbackHttpServer::Response(200, "<rss></feed>")},
         kErrorUnreachable},
    };
    for (const Row& row : rows) {
        for (const std::string& reply : row.replies) {
            server->Enqueue(reply);
        }
        auto account = Account();
        EXPECT_EQ(account->CheckMail(), kStatusFailed) << row.what;
        EXPECT_EQ(Error(*account).first, row.code) << row.what;
        EXPECT_EQ(account->NewCount, 0) << row.what;
        EXPECT_EQ(Marker(), "keep") << row.what;
    }
    // The refused login reads as such.
    server->Enqueue(challenge);
    server->Enqueue(challenge);
    auto account = Account();
    ASSERT_EQ(account->CheckMail(), kStatusFailed);
    EXPECT_EQ(Error(*account).second.substr(0, 26), "Invalid login or password.");
}

TEST_F(GMailConnectorTest, OversizedFeedIsRefusedAtTheBound) {
    auto account = Account();
    account->FeedLimits.maxBodyBytes = 64 * 1024;
    std::string feed = Feed(1, 10, 1);
    feed.insert(feed.find("</summary>"), std::string(200 * 1024, 'x'));
    ServeFeed(feed);
    EXPECT_EQ(account->CheckMail(), kStatusFailed);
    EXPECT_EQ(Error(*account).first, kErrorUnreachable);
    EXPECT_EQ(Marker(), "");
}

TEST_F(GMailConnectorTest, StoppingEndsAStalledFeedCheckWithoutAnError) {
    host.WriteCfgStr("LASTID_GMAIL_0", "keep");
    server->Enqueue(LoopbackHttpServer::Response(401, "", {"WWW-Authenticate: Basic realm=\"feed\""}));
    server->Enqueue(
        {"HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n<feed>", LoopbackHttpServer::Reply::Mode::Stall});
    StopSignal stop;
    context.stop = &stop;
    auto account = Account();
    std::thread stopper([&] {
        server->WaitForRequests(2, 5000);
        stop.Raise();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(account->CheckMail(), kStatusFailed);
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_LT(took, nuvex::test::Scaled(std::chrono::seconds(5)));
    EXPECT_EQ(Error(*account).first, kErrorNone);
    EXPECT_EQ(Marker(), "keep");
}

TEST_F(GMailConnectorTest, AnUntrustedFeedServerIsReportedOnEveryCheckByName) {
    // Said to be reachable-but-down, the error would be shown at most hourly
    // and read like a network hiccup; someone may be in the way.
    host.WriteCfgStr("LASTID_GMAIL_0", "keep");
    test::ScopedEnv otherCa("SSL_CERT_FILE", certs.otherCaFile);
    auto account = Account();
    for (int check = 0; check < 2; ++check) {
        EXPECT_EQ(account->CheckMail(), kStatusFailed);
        const auto [code, text] = Error(*account);
        EXPECT_EQ(code, kErrorOther);
        EXPECT_EQ(text.rfind("The certificate of the server localhost could not be verified.", 0), 0u)
            << text;
    }
    EXPECT_EQ(Marker(), "keep");
    EXPECT_TRUE(server->Requests().empty());
    // Trusted again, the usual texts come back.
    test::ScopedEnv ca2("SSL_CERT_FILE", certs.caFile);
    server->Enqueue(LoopbackHttpServer::Response(401, "", {"WWW-Authenticate: Basic realm=\"feed\""}));
    server->Enqueue(LoopbackHttpServer::Response(401, "", {"WWW-Authenticate: Basic realm=\"feed\""}));
    EXPECT_EQ(account->CheckMail(), kStatusFailed);
    EXPECT_EQ(Error(*account).second.substr(0, 26), "Invalid login or password.");
}

TEST_F(GMailConnectorTest, FeedAddressMustBeHttps) {
    host.WriteCfgStr(gmail_keys::kFeedUrl, "http://127.0.0.1:" + std::to_string(server->port()) + "/feed");
    auto account = Account();
    EXPECT_EQ(account->CheckMail(), kStatusFailed);
    EXPECT_EQ(Error(*account).first, kErrorUnreachable);
    EXPECT_TRUE(server->Requests().empty());
}

TEST_F(GMailConnectorTest, ConnectionTestAsksForTheFeed) {
    ServeFeed(Feed(0, 1, 0));
    auto account = Account();
    EXPECT_EQ(account->Connect(), kStatusOk);
    server->Enqueue(LoopbackHttpServer::Response(401, "", {"WWW-Authenticate: Basic realm=\"feed\""}));
    server->Enqueue(LoopbackHttpServer::Response(401, "", {"WWW-Authenticate: Basic realm=\"feed\""}));
    EXPECT_EQ(account->Connect(), kStatusFailed);
    EXPECT_EQ(Error(*account).first, kErrorLogin);
}

TEST_F(GMailConnectorTest, Pop3AccessIsAlways995WithTlsWhateverIsStored) {
    auto script =
        test::Pop3Script::FromText("S: +OK ready\nC: USER ann@gmail.com\nS: +OK\nC: PASS pw\nS: +OK\n"
                                   "C: STAT\nS: +OK 0 0\nC: QUIT\nS: +OK\n");
    context.pop3Transport = test::ScriptedTransportFactory(script);
    auto account = Account("1", {{"HOSTNAME", "pop.elsewhere.example"}, {"PORT", "110"}, {"USESSL", "0"}});
    ASSERT_EQ(account->CheckMail(), kStatusOk);
    EXPECT_TRUE(script->mismatches.empty()) << script->mismatches.front();
    EXPECT_EQ(script->host, "pop.gmail.com");
    EXPECT_EQ(script->port, 995);
    EXPECT_TRUE(script->tls);
    EXPECT_TRUE(server->Requests().empty());

    // The host may point it elsewhere; TLS stays.
    host.WriteCfgStr(gmail_keys::kPop3Server, "localhost:2995");
    script = test::Pop3Script::FromText("S: +OK ready\nC: USER ann@gmail.com\nS: +OK\nC: PASS pw\nS: +OK\n"
                                        "C: STAT\nS: +OK 0 0\nC: QUIT\nS: +OK\n");
    context.pop3Transport = test::ScriptedTransportFactory(script);
    ASSERT_EQ(account->CheckMail(), kStatusOk);
    EXPECT_EQ(script->host, "localhost");
    EXPECT_EQ(script->port, 2995);
    EXPECT_TRUE(script->tls);

    // A value that names no server falls back to the provider's.
    host.WriteCfgStr(gmail_keys::kPop3Server, "localhost:99999");
    script = test::Pop3Script::FromText("S: +OK ready\nC: USER ann@gmail.com\nS: +OK\nC: PASS pw\nS: +OK\n"
                                        "C: STAT\nS: +OK 0 0\nC: QUIT\nS: +OK\n");
    context.pop3Transport = test::ScriptedTransportFactory(script);
    ASSERT_EQ(account->CheckMail(), kStatusOk);
    EXPECT_EQ(script->host, "pop.gmail.com");
    EXPECT_EQ(script->port, 995);
}

TEST_F(GMailConnectorTest, SignInPagesComeFromTheHostAndMissingOnesOpenNothing) {
    auto account = Account();
    // Without the addresses nothing opens.
    EXPECT_EQ(account->OpenMailbox(), kStatusFailed);
    EXPECT_TRUE(sink.urls.empty());

    host.WriteCfgStr(gmail_keys::kLoginUrl, "https://accounts.example/login?Email=%USERNAME%");
    host.WriteCfgStr(gmail_keys::kComposeUrl, "https://accounts.example/login?Email=%username%&view=cm");
    account->OpenMailbox();
    account->OpenMessage("GMAIL_0");
    account->Compose();
    ASSERT_EQ(sink.urls.size(), 3u);
    EXPECT_EQ(sink.urls[0], "https://accounts.example/login?Email=ann%40gmail.com");
    EXPECT_EQ(sink.urls[1], sink.urls[0]);
    EXPECT_EQ(sink.urls[2], "https://accounts.example/login?Email=ann%40gmail.com&view=cm");

    // Read once and kept for the life of the account.
    host.WriteCfgStr(gmail_keys::kLoginUrl, "https://changed.example/");
    account->OpenMailbox();
    EXPECT_EQ(sink.urls.back(), sink.urls[0]);
}

TEST_F(GMailConnectorTest, SettingsFallBackToTheShippedDefaults) {
    MemoryHostConfig empty;
    EXPECT_EQ(GMailSetting(&empty, gmail_keys::kFeedUrl), "https://mail.google.com/gmail/feed/atom");
    EXPECT_EQ(GMailSetting(nullptr, gmail_keys::kPop3Server), "pop.gmail.com:995");
    empty.WriteCfgStr(gmail_keys::kFeedUrl, "  ");
    EXPECT_EQ(GMailSetting(&empty, gmail_keys::kFeedUrl), "https://mail.google.com/gmail/feed/atom");
    empty.connected = false;
    empty.WriteCfgStr(gmail_keys::kFeedUrl, "https://other.example/feed");
    EXPECT_EQ(GMailSetting(&empty, gmail_keys::kFeedUrl), "https://mail.google.com/gmail/feed/atom");
}

} // namespace
} // namespace nuvex
