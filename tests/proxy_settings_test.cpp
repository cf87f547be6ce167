// The proxy-settings service as two tables: which variable answers for which
// URL and how a proxy value is read into the reply's fields, and which
// no_proxy entries send a target direct. The environment is faked through
// the platform layer, so each row sees exactly the variables it names.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "comm/UTProxySettings.h"
#include "platform/UTPlatform.h"

namespace {

using Variables = std::map<std::string, std::string>;

class FakeEnvironment : public CUTPlatformWrapper {
public:
    explicit FakeEnvironment(Variables variables)
        : CUTPlatformWrapper(CUTPlatform::Default()), variables_(std::move(variables)) {}
    bool GetEnvironment(const char* name, std::string* value) override {
        const auto found = variables_.find(name);
        if (found == variables_.end()) {
            return false;
        }
        *value = found->second;
        return true;
    }

private:
    Variables variables_;
};

using Text = std::optional<std::string>;

struct Answer {
    int result;
    Text host, port, user, password;
};

// The reply as owned texts; the record is released before this returns.
Answer Ask(const Variables& variables, const char* url) {
    FakeEnvironment environment(variables);
    CUTScopedPlatform installed(&environment);
    KelProxyRequest request{url, {0, 0, 0}};
    KelProxyInfo info{};
    Answer answer;
    answer.result = kelGetProxyInfo(&request, &info);
    auto take = [](const char* text) { return text != nullptr ? Text(text) : Text(); };
    answer.host = take(info.host);
    answer.port = take(info.port);
    answer.user = take(info.user);
    answer.password = take(info.password);
    kelDeallocate(&info);
    EXPECT_EQ(nullptr, info.host);
    EXPECT_EQ(nullptr, info.password);
    kelDeallocate(&info);  // a second release does nothing
    return answer;
}

struct ProxyCase {
    const char* name;
    Variables variables;
    const char* url;
    Answer expected;
};

void PrintTo(const ProxyCase& row, std::ostream* out) {
    *out << row.name;
}

const Answer kDirect{0, {}, {}, {}, {}};
const Answer kUnanswered{1, {}, {}, {}, {}};

Answer Via(const std::string& host, const std::string& port, Text user = {}, Text password = {}) {
    return {0, host, port, user, password};
}

const char kHttps[] = "https://usage.example.com/BRIMReceiver/receiver.aspx";
const char kHttp[] = "http://usage.example.com/BRIMReceiver/receiver.aspx";

std::vector<ProxyCase> ProxyCases() {
    return {
        {"NothingSet", {}, kHttps, kDirect},
        {"HttpsLowerCase",
         {{"https_proxy", "http://p.example:3128"}},
         kHttps,
         Via("p.example", "3128")},
        {"HttpsUpperCase", {{"HTTPS_PROXY", "p2.example:8080"}}, kHttps, Via("p2.example", "8080")},
        {"HttpsLowerCaseFirst",
         {{"https_proxy", "lower:1"}, {"HTTPS_PROXY", "upper:2"}},
         kHttps,
         Via("lower", "1")},
        {"HttpsSchemeInAnyCase",
         {{"https_proxy", "p:1"}},
         "HtTpS://usage.example.com/r",
         Via("p", "1")},
        {"HttpsIgnoresHttpProxy", {{"http_proxy", "p:1"}}, kHttps, kDirect},
        {"HttpLowerCase", {{"http_proxy", "p:3128"}}, kHttp, Via("p", "3128")},
        // A CGI server puts a client's "Proxy:" header there.
        {"HttpNeverUpperCase", {{"HTTP_PROXY", "attacker:1"}}, kHttp, kDirect},
        {"HttpIgnoresHttpsProxy", {{"https_proxy", "p:1"}}, kHttp, kDirect},
        {"AllProxyLowerCase", {{"all_proxy", "all:1"}}, kHttps, Via("all", "1")},
        {"AllProxyUpperCase", {{"ALL_PROXY", "all:2"}}, kHttp, Via("all", "2")},
        {"AllProxyLowerCaseFirst",
         {{"all_proxy", "lower:1"}, {"ALL_PROXY", "upper:2"}},
         kHttp,
         Via("lower", "1")},
        {"SchemeVariableBeforeAll",
         {{"https_proxy", "scheme:1"}, {"all_proxy", "all:2"}},
         kHttps,
         Via("scheme", "1")},
        {"EmptyCountsAsUnset",
         {{"https_proxy", ""}, {"HTTPS_PROXY", ""}, {"ALL_PROXY", "all:3"}},
         kHttps,
         Via("all", "3")},
        {"DefaultPort", {{"http_proxy", "proxy.local"}}, kHttp, Via("proxy.local", "1080")},
        {"TrailingSlash",
         {{"http_proxy", "http://proxy.local:8080/"}},
         kHttp,
         Via("proxy.local", "8080")},
        {"SchemeOfProxyInAnyCase",
         {{"http_proxy", "HTTP://proxy.local:81"}},
         kHttp,
         Via("proxy.local", "81")},
        {"PercentDecodedCredentials",
         {{"http_proxy", "http://us%40er:p%3As%2Fs%25w@proxy:3128"}},
         kHttp,
         Via("proxy", "3128", std::string("us@er"), std::string("p:s/s%w"))},
        {"UserWithoutPassword",
         {{"http_proxy", "http://user@proxy:3128"}},
         kHttp,
         Via("proxy", "3128", std::string("user"))},
        {"Ipv6", {{"http_proxy", "http://[::1]:3128"}}, kHttp, Via("[::1]", "3128")},
        {"Ipv6WithoutPort", {{"http_proxy", "[fe80::1]"}}, kHttp, Via("[fe80::1]", "1080")},
        {"Socks5KeepsItsScheme",
         {{"all_proxy", "socks5h://s.local:1081"}},
         kHttps,
         Via("socks5h://s.local", "1081")},
        {"HttpsProxyKeepsItsScheme",
         {{"https_proxy", "https://tls.local"}},
         kHttps,
         Via("https://tls.local", "1080")},
        {"UnknownScheme", {{"https_proxy", "ftp://proxy:21"}}, kHttps, kUnanswered},
        {"PortOutOfRange", {{"https_proxy", "proxy:99999"}}, kHttps, kUnanswered},
        {"NoHost", {{"https_proxy", "http://"}}, kHttps, kUnanswered},
        {"UnreadableUrl", {{"https_proxy", "p:1"}}, "not a url", kUnanswered},
    };
}

class ProxySettingsTest : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxySettingsTest, Answer) {
    const ProxyCase& row = GetParam();
    const Answer answer = Ask(row.variables, row.url);
    EXPECT_EQ(row.expected.result, answer.result);
    EXPECT_EQ(row.expected.host, answer.host);
    EXPECT_EQ(row.expected.port, answer.port);
    EXPECT_EQ(row.expected.user, answer.user);
    EXPECT_EQ(row.expected.password, answer.password);
}

INSTANTIATE_TEST_SUITE_P(Table, ProxySettingsTest, ::testing::ValuesIn(ProxyCases()),
                         [](const ::testing::TestParamInfo<ProxyCase>& row) {
                             return std::string(row.param.name);
                         });

struct NoProxyCase {
    const char* name;
    Variables no_proxy;  // besides the proxy settings every row has
    const char* url;
    bool direct;
};

void PrintTo(const NoProxyCase& row, std::ostream* out) {
    *out << row.name;
}

std::vector<NoProxyCase> NoProxyCases() {
    const char* sub = "https://a.example.com/r";
    const char* same = "https://example.com/r";
    return {
        {"Unset", {}, same, false},
        {"Empty", {{"no_proxy", ""}}, same, false},
        {"Star", {{"no_proxy", "*"}}, same, true},
        {"StarAmongOthers", {{"no_proxy", "other.org,*"}}, same, true},
        {"DomainCoversSubdomain", {{"no_proxy", "example.com"}}, sub, true},
        {"DomainCoversItself", {{"no_proxy", "example.com"}}, same, true},
        {"DomainNotAnotherName", {{"no_proxy", "example.com"}}, "https://badexample.com/r", false},
        {"DomainNotAParent", {{"no_proxy", "a.example.com"}}, same, false},
        {"LeadingDotCoversSubdomain", {{"no_proxy", ".example.com"}}, sub, true},
        {"LeadingDotCoversItself", {{"no_proxy", ".example.com"}}, same, true},
        {"WildcardDot", {{"no_proxy", "*.example.com"}}, sub, true},
        {"AnyCase", {{"no_proxy", "EXAMPLE.Com"}}, "https://A.Example.COM/r", true},
        {"TrailingDots", {{"no_proxy", "example.com."}}, "https://a.example.com./r", true},
        {"CommaAndSpace", {{"no_proxy", "other.org, example.com"}}, sub, true},
        {"SpacesOnly", {{"no_proxy", "other.org  example.com"}}, sub, true},
        {"NoMatch", {{"no_proxy", "other.org,example.net"}}, sub, false},
        {"Address", {{"no_proxy", "127.0.0.1"}}, "https://127.0.0.1:8443/r", true},
        {"AddressIsNoSuffix", {{"no_proxy", "0.0.1"}}, "https://127.0.0.1/r", false},
        {"OtherAddress", {{"no_proxy", "127.0.0.2"}}, "https://127.0.0.1/r", false},
        {"PortMatches", {{"no_proxy", "127.0.0.1:8443"}}, "https://127.0.0.1:8443/r", true},
        {"PortDiffers", {{"no_proxy", "127.0.0.1:8443"}}, "https://127.0.0.1:9443/r", false},
        {"SchemeDefaultPort", {{"no_proxy", "example.com:443"}}, same, true},
        {"SchemeDefaultPortDiffers", {{"no_proxy", "example.com:8443"}}, same, false},
        {"Ipv6Bare", {{"no_proxy", "::1"}}, "https://[::1]:8443/r", true},
        {"Ipv6Brackets", {{"no_proxy", "[::1]"}}, "https://[::1]/r", true},
        {"Ipv6OtherSpelling", {{"no_proxy", "[0:0::1]"}}, "https://[::1]/r", true},
        {"Ipv6WithPort", {{"no_proxy", "[::1]:8443"}}, "https://[::1]:8443/r", true},
        {"Ipv6WithOtherPort", {{"no_proxy", "[::1]:8443"}}, "https://[::1]/r", false},
        {"Ipv6AllGroups", {{"no_proxy", "0:0:0:0:0:0:0:1"}}, "https://[::1]/r", true},
        {"Ipv6UpperCase", {{"no_proxy", "FE80::A"}}, "https://[fe80::a]/r", true},
        {"Ipv6OtherAddress", {{"no_proxy", "::2"}}, "https://[::1]/r", false},
        {"Ipv6EmbeddedIpv4", {{"no_proxy", "::ffff:127.0.0.1"}}, "https://[::ffff:7f00:1]/r", true},
        {"Ipv6TargetEmbeddedIpv4",
         {{"no_proxy", "::ffff:7f00:1"}},
         "https://[::ffff:127.0.0.1]/r",
         true},
        {"Ipv6NotTheIpv4Address", {{"no_proxy", "::ffff:127.0.0.1"}}, "https://127.0.0.1/r", false},
        {"Ipv4NotTheIpv6Address",
         {{"no_proxy", "127.0.0.1"}},
         "https://[::ffff:127.0.0.1]/r",
         false},
        {"Ipv6TwoGaps", {{"no_proxy", "1::2::3"}}, "https://[1:2::3]/r", false},
        {"Ipv6GapPastEightGroups",
         {{"no_proxy", "1:2:3:4:5:6:7:8::"}},
         "https://[1:2:3:4:5:6:7:8]/r",
         false},
        {"Ipv6GroupTooLong", {{"no_proxy", "::00001"}}, "https://[::1]/r", false},
        {"Ipv6OneLeadingColon",
         {{"no_proxy", ":1:2:3:4:5:6:7"}},
         "https://[0:1:2:3:4:5:6:7]/r",
         false},
        {"Ipv6OneLeadingColonEightGroups",
         {{"no_proxy", ":1:2:3:4:5:6:7:8"}},
         "https://[1:2:3:4:5:6:7:8]/r",
         false},
        {"Ipv6UnclosedBracket", {{"no_proxy", "[::1"}}, "https://[::1]/r", false},
        {"Ipv4InBrackets", {{"no_proxy", "[127.0.0.1]"}}, "https://127.0.0.1/r", true},
        {"Ipv4LeadingZero", {{"no_proxy", "127.000.0.1"}}, "https://127.0.0.1/r", false},
        {"Ipv4ShortForm", {{"no_proxy", "127.1"}}, "https://127.0.0.1/r", false},
        {"Ipv4ShortFormNoPrefix", {{"no_proxy", "127.1"}}, "https://127.1.0.0/r", false},
        {"Ipv4OctetTooLarge", {{"no_proxy", "127.0.0.256"}}, "https://127.0.0.0/r", false},
        {"Ipv4ShortFormInUrl", {{"no_proxy", "127.0.0.1"}}, "https://127.1/r", true},
        // A name whose first labels read like an address is a name.
        {"Ipv4LookingName", {{"no_proxy", "1.2.3.4"}}, "https://1.2.3.4.example/r", false},
        {"Ipv4LookingNameSuffix", {{"no_proxy", "4.example"}}, "https://1.2.3.4.example/r", true},
        {"Ipv4LookingNameItself",
         {{"no_proxy", "1.2.3.4.example"}},
         "https://1.2.3.4.example/r",
         true},
        {"NameIsNoAddress", {{"no_proxy", "1.2.3.4.example"}}, "https://1.2.3.4/r", false},
        {"AddressIsNoDomain", {{"no_proxy", "3.4"}}, "https://1.2.3.4/r", false},
        {"UpperCaseVariable", {{"NO_PROXY", "example.com"}}, same, true},
        {"LowerCaseVariableFirst",
         {{"no_proxy", "other.org"}, {"NO_PROXY", "example.com"}},
         same,
         false},
    };
}

class NoProxyTest : public ::testing::TestWithParam<NoProxyCase> {};

TEST_P(NoProxyTest, Decision) {
    const NoProxyCase& row = GetParam();
    Variables variables = row.no_proxy;
    variables["https_proxy"] = "proxy.local:3128";
    const Answer answer = Ask(variables, row.url);
    EXPECT_EQ(0, answer.result);
    EXPECT_EQ(row.direct ? Text() : Text("proxy.local"), answer.host);
}

INSTANTIATE_TEST_SUITE_P(Table, NoProxyTest, ::testing::ValuesIn(NoProxyCases()),
                         [](const ::testing::TestParamInfo<NoProxyCase>& row) {
                             return std::string(row.param.name);
                         });

TEST(ProxySettingsArguments, NullArgumentsAreNotAnswered) {
    KelProxyInfo info{};
    EXPECT_NE(0, kelGetProxyInfo(nullptr, &info));
    KelProxyRequest request{nullptr, {0, 0, 0}};
    EXPECT_NE(0, kelGetProxyInfo(&request, &info));
    EXPECT_EQ(nullptr, info.host);
    request.url = kHttps;
    EXPECT_NE(0, kelGetProxyInfo(&request, nullptr));
    kelDeallocate(nullptr);
}

}  // namespace
