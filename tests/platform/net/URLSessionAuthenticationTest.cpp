// HTTP authentication challenges: what the delegate is asked (protection space, failure count, the
// 401 reply), and each answer: a credential, default handling (the URL's user, a credential the
// session remembers), going on without one (the 401 becomes the reply), and cancelling.

#include "tests/platform/net/URLSessionTestSupport.h"
#include "tests/support/HttpReplies.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace platform;
using namespace liveapp::test;

namespace {

constexpr const char* goodAuthorization = "Basic dXNlcjpzZWNyZXQ="; // user:secret

class URLSessionAuthenticationTest : public testing::Test {
protected:
    void SetUp() override {
        server.route("GET", "/private", [](const HttpRequest& request, HttpResponse& response) {
            if (request.header("Authorization") == goodAuthorization) {
                response = HttpResponse::text(200, "inside").header("Cache-Control", "no-store");
                return;
            }
            response = HttpResponse::text(401, "who are you?")
                           .header("WWW-Authenticate", "Basic realm=\"members\"")
                           .header("Cache-Control", "no-store");
        });
    }
    void TearDown() override { finishAndWait(session, delegate); }

    std::vector<URLAuthenticationChallengePtr> challenges() const {
        std::vector<URLAuthenticationChallengePtr> result;
        for (const auto& event : delegate->events())
            if (event.kind == "challenge")
                result.push_back(event.challenge);
        return result;
    }

    int64_t finalStatus() const {
        for (const auto& event : delegate->events())
            if (event.kind == "response")
                return std::dynamic_pointer_cast<HTTPURLResponse>(event.response)->statusCode();
        return 0;
    }

    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    URLSessionPtr session = URLSession::sessionWithConfiguration(isolatedConfiguration(), delegate, nullptr);
    HttpServer server;
};

TEST_F(URLSessionAuthenticationTest, CredentialFromTheDelegateOpensTheDoor) {
    delegate->onChallenge = [](const URLAuthenticationChallengePtr&, URLSessionChallengeHandler handler) {
        handler(NSURLSessionAuthChallengeUseCredential,
                URLCredential::credentialWithUser("user", "secret", NSURLCredentialPersistenceNone));
    };
    session->dataTaskWithURL(url(server, "/private"))->resume();
    ASSERT_TRUE(delegate->waitForCompletion());
    EXPECT_EQ(delegate->kinds(), (std::vector<std::string>{"challenge", "response", "data", "complete"}));
    EXPECT_EQ(finalStatus(), 200);
    EXPECT_EQ(delegate->body(), "inside");
    auto challenge = challenges().at(0);
    EXPECT_EQ(challenge->previousFailureCount(), 0);
    EXPECT_EQ(challenge->protectionSpace()->authenticationMethod(), NSURLAuthenticationMethodHTTPBasic);
    EXPECT_EQ(challenge->protectionSpace()->realm(), "members");
    EXPECT_EQ(challenge->protectionSpace()->host(), "127.0.0.1");
    EXPECT_EQ(challenge->protectionSpace()->port(), server.port());
    EXPECT_EQ(std::dynamic_pointer_cast<HTTPURLResponse>(challenge->failureResponse())->statusCode(), 401);
}

TEST_F(URLSessionAuthenticationTest, WrongCredentialIsChallengedAgainWithAFailureCount) {
    delegate->onChallenge = [](const URLAuthenticationChallengePtr& challenge,
                               URLSessionChallengeHandler handler) {
        if (challenge->previousFailureCount() == 0)
            handler(NSURLSessionAuthChallengeUseCredential,
                    URLCredential::credentialWithUser("user", "wrong", NSURLCredentialPersistenceNone));
        else
            handler(NSURLSessionAuthChallengeRejectProtectionSpace, nullptr);
    };
    session->dataTaskWithURL(url(server, "/private"))->resume();
    ASSERT_TRUE(delegate->waitForCompletion());
    auto asked = challenges();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1]->previousFailureCount(), 1);
    ASSERT_TRUE(asked[1]->proposedCredential());
    EXPECT_EQ(asked[1]->proposedCredential()->password(), "wrong");
    EXPECT_EQ(finalStatus(), 401);
    EXPECT_EQ(delegate->body(), "who are you?");
    EXPECT_FALSE(delegate->events().back().error);
}

TEST_F(URLSessionAuthenticationTest, CancellingTheChallengeFailsWithUserCancelledAuthentication) {
    delegate->onChallenge = [](const URLAuthenticationChallengePtr&, URLSessionChallengeHandler handler) {
        handler(NSURLSessionAuthChallengeCancelAuthenticationChallenge, nullptr);
    };
    session->dataTaskWithURL(url(server, "/private"))->resume();
    ASSERT_TRUE(delegate->waitForCompletion());
    EXPECT_EQ(delegate->kinds(), (std::vector<std::string>{"challenge", "complete"}));
    EXPECT_EQ(delegate->events().back().error->code(), NSURLErrorUserCancelledAuthentication);
}

TEST_F(URLSessionAuthenticationTest, WithoutADelegateThe401IsTheReplyUnlessTheURLCarriesAUser) {
    auto plain = URLSession::sessionWithConfiguration(isolatedConfiguration());
    Completion anonymous, named;
    plain->dataTaskWithURL(url(server, "/private"), anonymous.handler())->resume();
    auto address = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/private";
    plain->dataTaskWithURL(URL::create(address), named.handler())->resume();
    ASSERT_TRUE(anonymous.wait() && named.wait());
    EXPECT_EQ(anonymous.errorCode(), 0);
    EXPECT_EQ(anonymous.status(), 401);
    EXPECT_EQ(anonymous.body(), "who are you?");
    EXPECT_EQ(named.status(), 200);
    EXPECT_EQ(named.body(), "inside");
}

TEST_F(URLSessionAuthenticationTest, SessionRemembersACredentialGivenForTheSession) {
    int answered = 0;
    delegate->onChallenge = [&answered](const URLAuthenticationChallengePtr&,
                                        URLSessionChallengeHandler handler) {
        if (answered++ == 0)
            handler(
                NSURLSessionAuthChallengeUseCredential,
                URLCredential::credentialWithUser("user", "secret", NSURLCredentialPersistenceForSession));
        else
            handler(NSURLSessionAuthChallengePerformDefaultHandling, nullptr);
    };
    session->dataTaskWithURL(url(server, "/private"))->resume();
    ASSERT_TRUE(delegate->waitForCompletion());
    session->dataTaskWithURL(url(server, "/private"))->resume();
    ASSERT_TRUE(waitUntil([&] {
        auto kinds = delegate->kinds();
        return std::count(kinds.begin(), kinds.end(), "complete") == 2;
    }));
    EXPECT_EQ(delegate->body(), "insideinside");
    EXPECT_EQ(challenges().size(), 2u);
}

} // namespace
