#include "platform/foundation/URL.h"

#include "platform/foundation/Text.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

using platform::URL;
using platform::URLPtr;
using Strings = std::vector<std::string>;

TEST(URLParsing, SplitsEveryComponent) {
    auto url = URL::create("https://user:p%40ss@Example.com:8443/a/b%20c/d.txt?x=1&y=%20#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), "https://user:p%40ss@Example.com:8443/a/b%20c/d.txt?x=1&y=%20#frag");
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->user(), "user");
    EXPECT_EQ(url->password(), "p@ss");
    EXPECT_EQ(url->host(), "Example.com");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/a/b c/d.txt");
    EXPECT_EQ(url->query(), "x=1&y=%20");
    EXPECT_EQ(url->fragment(), "frag");
    EXPECT_EQ(url->lastPathComponent(), "d.txt");
    EXPECT_EQ(url->pathExtension(), "txt");
    EXPECT_EQ(url->pathComponents(), (Strings{"/", "a", "b c", "d.txt"}));
    EXPECT_FALSE(url->isFileURL());
}

TEST(URLParsing, AbsentComponentsAreNil) {
    auto url = URL::create("http://example.com");
    EXPECT_EQ(url->path(), "");
    EXPECT_FALSE(url->port());
    EXPECT_FALSE(url->user());
    EXPECT_FALSE(url->query());
    EXPECT_FALSE(url->fragment());
    EXPECT_TRUE(url->pathComponents().empty());
    EXPECT_EQ(URL::create("http://example.com/")->path(), "/");
    EXPECT_EQ(URL::create("http://example.com/a/b/")->path(), "/a/b");
    EXPECT_EQ(URL::create("http://example.com/a/b/")->lastPathComponent(), "b");
    EXPECT_EQ(URL::create("http://h?")->query(), "");
    EXPECT_EQ(URL::create("http://h:/")->port(), std::nullopt);
    EXPECT_EQ(URL::create("http://h:0080/")->port(), 80);

    auto mail = URL::create("mailto:someone@example.com");
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->scheme(), "mailto");
    EXPECT_FALSE(mail->host());
    EXPECT_EQ(mail->path(), "someone@example.com");

    auto relative = URL::create("/relative/path.json?q=1");
    ASSERT_TRUE(relative);
    EXPECT_FALSE(relative->scheme());
    EXPECT_EQ(relative->path(), "/relative/path.json");
    EXPECT_EQ(relative->pathExtension(), "json");
    EXPECT_EQ(URL::create("/.hidden")->pathExtension(), "");
    EXPECT_EQ(URL::create("/archive.tar.gz")->pathExtension(), "gz");
}

TEST(URLParsing, ReadsIPLiterals) {
    auto loopback = URL::create("http://[::1]:8080/x");
    ASSERT_TRUE(loopback);
    EXPECT_EQ(loopback->host(), "::1");
    EXPECT_EQ(loopback->port(), 8080);
    EXPECT_EQ(URL::create("http://[fe80::1%25eth0]/")->host(), "fe80::1%eth0");
    EXPECT_TRUE(URL::create("http://[::ffff:127.0.0.1]/"));
    EXPECT_TRUE(URL::create("http://[1:2:3:4:5:6:7:8]/"));
    EXPECT_TRUE(URL::create("http://[v1.fe]/"));
    EXPECT_EQ(URL::create("http://127.0.0.1:80/")->host(), "127.0.0.1");
    for (const char* bad : {"http://[::1/", "http://[1:2:3:4:5:6:7:8:9]/", "http://[::1]x/",
                            "http://[12345::]/", "http://[::ffff:1.2.3.256]/", "http://[1::2::3]/",
                            "http://[]/", "http://[::1%25]/", "http://[g::1]/", "http://::1/"})
        EXPECT_FALSE(URL::create(bad)) << bad;
}

TEST(URLParsing, RefusesTextsThePlatformRefuses) {
    for (const char* bad : {
             "",
             "http://exa mple.com/",
             "http://example.com/a b",
             " http://example.com/",
             "http://\xE4\xBE\x8B\xE5\xAD\x90.com/",
             "http://example.com/\xC3\xA9",
             "http://x/%zz",
             "http://x/%4",
             "http://x/%",
             "http://x:99999/",
             "http://x:65536/",
             "http://x:8a/",
             "http://x:-1/",
             "http://x/a#b#c",
             "http://x/<script>",
             "http://x/a\\b",
             "http://x/a\x01",
             "http://x/a\"b",
             "http://x/{a}",
             "http://a@b@c/",
             "http://x?a b",
             "ht tp://x/",
             "1http://x",
         })
        EXPECT_FALSE(URL::create(bad)) << bad;
    EXPECT_TRUE(URL::create("http://x:65535/"));
    EXPECT_TRUE(URL::create("http://x/a?b=c/d?e#f?g/h"));
}

TEST(URLResolution, FollowsTheStandardExamples) {
    auto base = URL::create("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // Unusual ones: more ".." than segments, dots inside names, dots in query and fragment.
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (const auto& [reference, expected] : cases) {
        auto resolved = URL::create(reference, base);
        ASSERT_TRUE(resolved) << reference;
        EXPECT_EQ(resolved->absoluteString(), expected) << reference;
    }
    EXPECT_FALSE(URL::create("a b", base));
    EXPECT_EQ(URL::create("x", nullptr)->absoluteString(), "x");
    EXPECT_EQ(URL::create("api/login", URL::create("http://127.0.0.1:8080"))->absoluteString(),
              "http://127.0.0.1:8080/api/login");
    EXPECT_EQ(URL::create("g", URL::create("http://127.0.0.1:8080"))->port(), 8080);
}

TEST(URLResolution, ResultsAlwaysReadBackAsThemselves) {
    // A built path may not start with "//" without an authority, nor put a colon in a first segment
    // of a scheme-less reference: either would read back as something else.
    auto opaque = URL::create("..//g", URL::create("foo:/"));
    ASSERT_TRUE(opaque);
    auto again = URL::create(opaque->absoluteString());
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->host());
    EXPECT_EQ(again->absoluteString(), "foo:/.//g");

    std::mt19937 random(1);
    const std::string alphabet = "ab:/?#.@%2F[]1";
    auto base = URL::create("http://h/p/q?r");
    for (int i = 0; i < 20000; ++i) {
        std::string s;
        for (int n = static_cast<int>(random() % 12); n > 0; --n)
            s += alphabet[random() % alphabet.size()];
        auto url = URL::create(s);
        if (url) {
            EXPECT_EQ(url->absoluteString(), s);
            (void)url->path();
            (void)url->pathComponents();
            (void)url->URLByDeletingLastPathComponent();
            (void)url->URLByAppendingPathExtension("x");
        }
        auto resolved = URL::create(s, base);
        EXPECT_EQ(bool(url) || s.empty(), bool(resolved)) << s;
        if (resolved) {
            auto reread = URL::create(resolved->absoluteString());
            ASSERT_TRUE(reread) << s << " -> " << resolved->absoluteString();
            EXPECT_EQ(reread->path(), resolved->path()) << s;
            EXPECT_EQ(reread->host(), resolved->host()) << s;
        }
    }
}

TEST(URLPaths, AppendAndDeleteComponents) {
    auto url = URL::create("http://h/a/b?q=1");
    EXPECT_EQ(url->URLByAppendingPathComponent("c d")->absoluteString(), "http://h/a/b/c%20d?q=1");
    EXPECT_EQ(url->URLByAppendingPathComponent("x/y")->absoluteString(), "http://h/a/b/x/y?q=1");
    EXPECT_EQ(url->URLByAppendingPathComponent("\xE4\xBD\xA0?")->path(), "/a/b/\xE4\xBD\xA0?");
    EXPECT_EQ(URL::create("http://h")->URLByAppendingPathComponent("x")->absoluteString(), "http://h/x");
    EXPECT_EQ(URL::create("http://h/dir/")->URLByAppendingPathComponent("x")->absoluteString(),
              "http://h/dir/x");

    EXPECT_EQ(URL::create("http://h/a/b/")->URLByDeletingLastPathComponent()->absoluteString(),
              "http://h/a/");
    EXPECT_EQ(URL::create("http://h/a/b")->URLByDeletingLastPathComponent()->absoluteString(), "http://h/a/");
    EXPECT_EQ(URL::create("http://h/a")->URLByDeletingLastPathComponent()->absoluteString(), "http://h/");
    EXPECT_EQ(URL::create("http://h/")->URLByDeletingLastPathComponent()->absoluteString(), "http://h/");
    EXPECT_EQ(URL::create("name")->URLByDeletingLastPathComponent()->absoluteString(), "./");

    EXPECT_EQ(URL::create("http://h/a/b")->URLByAppendingPathExtension("txt")->absoluteString(),
              "http://h/a/b.txt");
    EXPECT_EQ(URL::create("http://h/a/dir/")->URLByAppendingPathExtension("d")->absoluteString(),
              "http://h/a/dir.d/");
    EXPECT_FALSE(URL::create("http://h/")->URLByAppendingPathExtension("txt"));
    EXPECT_FALSE(URL::create("http://h/a")->URLByAppendingPathExtension("x/y"));
}

TEST(URLPaths, FileURLsEncodeAndMarkFolders) {
    auto file = URL::fileURLWithPath("/tmp/a b/\xE4\xBD\xA0.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->absoluteString(), "file:///tmp/a%20b/%E4%BD%A0.txt");
    EXPECT_TRUE(file->isFileURL());
    EXPECT_FALSE(file->host());
    EXPECT_EQ(file->path(), "/tmp/a b/\xE4\xBD\xA0.txt");
    EXPECT_EQ(file->lastPathComponent(), "\xE4\xBD\xA0.txt");

    auto folder = std::filesystem::temp_directory_path() / ("url-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    auto dir = URL::fileURLWithPath(folder.string());
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->absoluteString().back(), '/');
    EXPECT_EQ(dir->path(), folder.string());
    EXPECT_EQ(URL::create("inner.txt", dir)->path(), (folder / "inner.txt").string());

    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    EXPECT_EQ(URL::fileURLWithPath("x.txt")->path(), (folder / "x.txt").string());
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
    EXPECT_FALSE(URL::fileURLWithPath(""));
    EXPECT_TRUE(URL::create("FILE:///x")->isFileURL());
}

TEST(PercentEncoding, EncodesAllButUnreservedOrTheAllowedSet) {
    EXPECT_EQ(URL::percentEncode("a b/c?d=\xC3\xA9~-._"), "a%20b%2Fc%3Fd%3D%C3%A9~-._");
    EXPECT_EQ(URL::percentEncode("a=b&c d/?#", URL::queryAllowed), "a=b&c%20d/?%23");
    EXPECT_EQ(URL::percentEncode("a;b/c", URL::pathAllowed), "a%3Bb/c");
    EXPECT_EQ(URL::percentEncode("u:s@", URL::userAllowed), "u%3As%40");
    EXPECT_EQ(URL::percentEncode("100%"), "100%25");
    EXPECT_EQ(URL::percentEncode(std::string("\0\xFF", 2)), "%00%FF");
    // Every encoded text is a valid URL component and decodes back.
    std::mt19937 random(3);
    for (int i = 0; i < 2000; ++i) {
        std::string s;
        for (int n = static_cast<int>(random() % 8); n > 0; --n)
            platform::text::appendUTF8(s, static_cast<char32_t>(random() % 0x3000));
        auto encoded = URL::percentEncode(s);
        ASSERT_TRUE(URL::create("http://h/" + encoded + "?" + URL::percentEncode(s, URL::queryAllowed)));
        ASSERT_EQ(URL::percentDecode(encoded), s);
    }
}

TEST(PercentEncoding, DecodingRefusesBadEscapesAndBadUTF8) {
    EXPECT_EQ(URL::percentDecode("%E4%BD%A0+%41%7e"), "\xE4\xBD\xA0+A~");
    EXPECT_EQ(URL::percentDecode(""), "");
    for (const char* bad : {"%zz", "%4", "%", "a%G0", "%FF", "%C0%AF", "%ED%A0%80", "%E4%BD"})
        EXPECT_FALSE(URL::percentDecode(bad)) << bad;
    // A path that does not decode is given back as written.
    EXPECT_EQ(URL::create("http://h/%FF")->path(), "/%FF");
}

TEST(URLHostileInput, LongAndDeepTextsStayLinear) {
    std::string longPath = "http://h/" + std::string(200000, 'a') + "?" + std::string(200000, 'b');
    auto url = URL::create(longPath);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path().size(), 200001u);
    std::string deep;
    for (int i = 0; i < 50000; ++i)
        deep += "../x/";
    auto resolved = URL::create(deep, URL::create("http://h/a/b"));
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->absoluteString(), "http://h/x/");
    std::string manyAt(10000, '@');
    EXPECT_FALSE(URL::create("http://" + manyAt + "h/"));
    EXPECT_FALSE(URL::create("http://h:" + std::string(10000, '9') + "/"));
    EXPECT_FALSE(URL::create("http://[" + std::string(10000, ':') + "]/"));
}

TEST(URLEquality, ComparesTheTextAsBuilt) {
    EXPECT_EQ(*URL::create("http://h/a"), *URL::create("http://h/a"));
    EXPECT_FALSE(*URL::create("http://h/a") == *URL::create("http://h/a/"));
    EXPECT_EQ(*URL::create("b", URL::create("http://h/a")), *URL::create("http://h/b"));
    URL lenient("not a url");
    EXPECT_EQ(lenient.path(), "not a url");
    EXPECT_FALSE(lenient.scheme());
}
