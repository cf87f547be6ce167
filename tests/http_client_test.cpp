// The transport end to end: CUTHttpClient::Send against the local receiver
// (tools/ut_receiver.py) on 127.0.0.1, over HTTP and HTTPS, directly and
// through proxies (a port that refuses, a real tinyproxy with and without
// Basic authentication), with the receiver scripted to fail in every way a
// server or network can. Each case checks the send result, what the server
// stored, the log lines of the exchange and that the session's sending flag
// is down afterwards.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "UT/UTProcessState.h"
#include "base/UTTextCodec.h"
#include "comm/UTHttpClient.h"
#include "config/UTConfigManager.h"
#include "log/UTLoggerManager.h"
#include "platform/UTPlatform.h"
#include "support/ChildProcess.h"
#include "support/LocalReceiver.h"
#include "support/ScratchRoots.h"
#include "support/WaitFor.h"
#include "zip/UTZipper.h"

using tvut_test::ChildProcess;
using tvut_test::LocalReceiver;
using tvut_test::ReadFile;
using tvut_test::ReceivedRequest;
using tvut_test::ReceiverOptions;
using tvut_test::ScratchFolder;
using tvut_test::ScratchRoots;
using tvut_test::WaitFor;
using tvut_test::WriteFile;

namespace {

// A port on 127.0.0.1 where nothing listens (free a moment ago).
int UnusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// A real tinyproxy in the foreground on a free local port, for the life of
// the object; what it logs goes to a file in folder.
class Tinyproxy {
public:
    Tinyproxy(const ScratchFolder& folder, const std::string& extra_config)
        : port_(UnusedPort()), log_path_(folder.Join("tinyproxy.log")) {
        const std::string config_path = folder.Join("tinyproxy.conf");
        std::string config = "Port " + std::to_string(port_) +
                             "\nListen 127.0.0.1\nTimeout 60\nLogLevel Info\n"
                             "MaxClients 10\nAllow 127.0.0.1\n" +
                             extra_config;
        // As root it insists on dropping to another user.
        if (::geteuid() == 0) {
            config += "User nobody\nGroup nogroup\n";
        }
        EXPECT_TRUE(WriteFile(config_path, config));
        EXPECT_TRUE(WriteFile(log_path_, ""));
        const std::string log = log_path_;
        child_.reset(new ChildProcess([config_path, log]() {
            const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::execlp("tinyproxy", "tinyproxy", "-d", "-c", config_path.c_str(),
                     static_cast<char*>(nullptr));
            return 127;
        }));
        EXPECT_TRUE(WaitFor([this] { return Accepts(port_) || child_->HasEnded(); }));
        EXPECT_FALSE(child_->HasEnded()) << Log();
    }
    ~Tinyproxy() {
        child_->Kill();
        child_->Wait();
    }

    int Port() const { return port_; }
    std::string Url(const std::string& userinfo = "") const {
        return "http://" + userinfo + "127.0.0.1:" + std::to_string(port_);
    }
    std::string Log() const { return ReadFile(log_path_); }

private:
    int port_;
    std::string log_path_;
    std::unique_ptr<ChildProcess> child_;
};

const char* const kProxyVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",   "no_proxy",
                                       "NO_PROXY",   "HTTP_PROXY",  "UT_CA_BUNDLE"};

const std::regex kTimeText(
    "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
    "[ 123][0-9] [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3}000");

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kProxyVariables) {
            ::unsetenv(name);
        }
        log_path_ = roots_.folder().Join("log/TVUTLog.log");
        CUTLoggerManager::GetInstance()->Init(FromUtf8(roots_.folder().Join("log")).c_str(),
                                              FromUtf8(log_path_).c_str(), 64 << 20, 3,
                                              UT_LOG_DEVDBG);
        config_ = CUTConfigManager::GetInstance();
        ASSERT_NE(nullptr, config_);
        // Values of the form the server checks.
        CUTRuntimeConfig* session = config_->Runtime();
        session->SetText(UTSessionText::Language, L"en");
        session->SetText(UTSessionText::CountryCode, L"US");
        session->SetText(UTSessionText::ReleaseType, L"F");
        session->SetText(UTSessionText::ProductLineId, L"LINE");
        session->SetText(UTSessionText::ReleaseId, L"2026");
        CUTProcessState::server_status_code.store(0);
        CUTProcessState::ext_dep_status_code.store(0);
    }
    void TearDown() override { CUTProcessState::stop.store(false); }

    void SetTimeOut(int64_t milliseconds) {
        config_->Store()->SetInt64(L"CommunicationTimeOut", milliseconds, false);
    }

    // A real archive of one entry of size random bytes.
    std::wstring Archive(size_t size = 4096) {
        std::string bytes(size, '\0');
        std::mt19937 random(7);
        for (char& c : bytes) {
            c = static_cast<char>(random());
        }
        const std::string entry = roots_.folder().Join("Usage.log");
        EXPECT_TRUE(WriteFile(entry, bytes));
        const std::wstring archive = FromUtf8(roots_.folder().Join("payload.zip"));
        CUTZipper zipper(archive);
        EXPECT_TRUE(zipper.AddFile(FromUtf8(entry)));
        EXPECT_TRUE(zipper.Complete());
        return archive;
    }

    // Send as the send cycle runs it (the sending flag up before); the log
    // it wrote goes to *log.
    int Send(const std::string& url, const std::wstring& payload, std::wstring* session_id,
             std::string* log) {
        const size_t mark = ReadFile(log_path_).size();
        config_->Runtime()->SetSending(true);
        CUTHttpClient client(url);
        const int result = client.Send(payload, session_id);
        EXPECT_FALSE(config_->Runtime()->IsSending());
        *log = ReadFile(log_path_).substr(mark);
        return result;
    }

    // Send on a thread of its own, with a payload made before it starts.
    std::thread SendInBackground(const std::string& url, int* result, std::string* log) {
        const std::wstring archive = Archive();
        return std::thread([this, url, archive, result, log] {
            std::wstring id;
            *result = Send(url, archive, &id, log);
        });
    }

    ScratchRoots roots_;
    std::string log_path_;
    CUTConfigManager* config_ = nullptr;
};

// The messages of the log's lines, each with its level name.
std::vector<std::pair<std::string, std::string>> Lines(const std::string& log) {
    static const std::regex kPrefix(
        "(\\w+) *\\| [0-9-]+ [0-9:.]+ \\| pid:[0-9]+ \\| tid:[0-9]+ \\| ");
    std::vector<std::pair<std::string, std::string>> lines;
    size_t message_start = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), kPrefix);
         it != std::sregex_iterator(); ++it) {
        if (!lines.empty()) {
            lines.back().second = log.substr(message_start, it->position() - message_start);
        }
        lines.emplace_back((*it)[1].str(), std::string());
        message_start = it->position() + it->length();
    }
    if (!lines.empty()) {
        lines.back().second = log.substr(message_start);
    }
    for (auto& line : lines) {
        while (!line.second.empty() && line.second.back() == '\n') {
            line.second.pop_back();
        }
    }
    return lines;
}

// The lines of interest here: everything but the request's and reply's
// level-5 dumps.
std::vector<std::pair<std::string, std::string>> ExchangeLines(const std::string& log) {
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& line : Lines(log)) {
        const std::string& text = line.second;
        if (text.rfind("Proxy ", 0) == 0 || text.rfind("HTTP ", 0) == 0 ||
            text.rfind("Initial handshake", 0) == 0 || text.rfind("Metric:", 0) == 0 ||
            text.rfind("Payload ", 0) == 0 || text.rfind("Undefined", 0) == 0) {
            kept.push_back(line);
        }
    }
    return kept;
}

// Checks a metric line: its form, and both times (an empty start when no
// transfer began).
void ExpectMetric(const std::pair<std::string, std::string>& line, bool timed_out,
                  const std::string& session_id, const std::string& url, bool started = true) {
    EXPECT_EQ("Devdbg", line.first);
    const std::string head = std::string("Metric: Communication with Server ") +
                             (timed_out ? "Timed Out: " : "Elapsed Time: ") + session_id + ", " +
                             url + ", ";
    ASSERT_EQ(head, line.second.substr(0, head.size())) << line.second;
    const std::string times = line.second.substr(head.size());
    const size_t comma = times.find(", ");
    ASSERT_NE(std::string::npos, comma) << times;
    const std::string start = times.substr(0, comma);
    const std::string end = times.substr(comma + 2, times.size() - comma - 3);
    EXPECT_EQ('.', times.back());
    EXPECT_TRUE(std::regex_match(end, kTimeText)) << end;
    if (!started) {
        EXPECT_EQ("", start);
        return;
    }
    EXPECT_TRUE(std::regex_match(start, kTimeText)) << start;
    if (start.size() > 16 && end.size() > 16) {
        EXPECT_LE(start.substr(16), end.substr(16));  // same day in these tests
    }
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST_F(HttpClientTest, DeliversOverHttp) {
    LocalReceiver receiver(ReceiverOptions{false, false, R"([{"session_id": "S-7"}])"});
    std::wstring id;
    std::string log;
    EXPECT_EQ(0, Send(receiver.UploadUrl(), Archive(), &id, &log));
    EXPECT_EQ(L"S-7", id);
    EXPECT_EQ(199, CUTProcessState::server_status_code.load());

    ASSERT_TRUE(receiver.WaitForRequests(1));
    const std::vector<ReceivedRequest> requests = receiver.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("/BRIMReceiver/receiver.aspx", requests[0].path);
    EXPECT_EQ("ok", requests[0].archive);
    EXPECT_EQ("payload.zip", requests[0].payload_name);
    EXPECT_EQ("1", requests[0].fields.at("PAYLOAD_PRESENT"));
    EXPECT_TRUE(requests[0].problems.empty()) << requests[0].problems[0];

    const auto lines = ExchangeLines(log);
    ASSERT_EQ(1u, lines.size()) << log;
    ExpectMetric(lines[0], false, "S-7", receiver.UploadUrl());
}

TEST_F(HttpClientTest, DeliversOverHttpsTrustingTheBundleNamed) {
    LocalReceiver receiver(ReceiverOptions{true, false, ""});
    ::setenv("UT_CA_BUNDLE", receiver.CaFile().c_str(), 1);
    // The scheme counts in any case.
    std::string url = receiver.UploadUrl();
    ASSERT_EQ("https", url.substr(0, 5));
    url.replace(0, 5, "HtTpS");
    std::wstring id;
    std::string log;
    EXPECT_EQ(0, Send(url, Archive(), &id, &log));
    ASSERT_TRUE(receiver.WaitForRequests(1));
    EXPECT_EQ("ok", receiver.Requests()[0].archive);
}

// Certificates the client must not trust, and a server below TLS 1.2: the
// handshake fails, nothing reaches the server, and the failure is logged.
struct RefusedServerCase {
    const char* name;
    bool tls10_only;
    bool trust_its_certificate;
};

void PrintTo(const RefusedServerCase& row, std::ostream* out) {
    *out << row.name;
}

class RefusedServerTest : public HttpClientTest,
                          public ::testing::WithParamInterface<RefusedServerCase> {};

TEST_P(RefusedServerTest, FailsTheHandshake) {
    const RefusedServerCase& row = GetParam();
    LocalReceiver receiver(ReceiverOptions{true, row.tls10_only, ""});
    if (row.trust_its_certificate) {
        ::setenv("UT_CA_BUNDLE", receiver.CaFile().c_str(), 1);
    }
    std::wstring id;
    std::string log;
    EXPECT_EQ(3, Send(receiver.UploadUrl(), Archive(), &id, &log));
    EXPECT_EQ(0, receiver.ArrivalCount());
    const auto lines = ExchangeLines(log);
    ASSERT_EQ(3u, lines.size()) << log;
    EXPECT_EQ("Devdbg", lines[0].first);
    EXPECT_TRUE(Contains(lines[0].second, "HTTP Send Error! ")) << lines[0].second;
    EXPECT_EQ("Error", lines[1].first);
    EXPECT_EQ("Initial handshake failed due to " + lines[0].second.substr(17), lines[1].second);
    ExpectMetric(lines[2], false, "N/A", receiver.UploadUrl());
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedServerTest,
                         ::testing::Values(RefusedServerCase{"SelfSignedUntrusted", false, false},
                                           RefusedServerCase{"Tls10Only", true, true},
                                           RefusedServerCase{"Tls10OnlyUntrusted", true, false}),
                         [](const ::testing::TestParamInfo<RefusedServerCase>& row) {
                             return std::string(row.param.name);
                         });

TEST_F(HttpClientTest, ConnectionRefused) {
    const std::string url = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/r";
    std::wstring id = L"stale";
    std::string log;
    EXPECT_EQ(3, Send(url, Archive(), &id, &log));
    EXPECT_EQ(L"", id);
    const auto lines = ExchangeLines(log);
    ASSERT_EQ(3u, lines.size()) << log;
    EXPECT_TRUE(Contains(lines[1].second, "Couldn't connect")) << lines[1].second;
    ExpectMetric(lines[2], false, "N/A", url);
}

TEST_F(HttpClientTest, ServerThatNeverAnswersTimesOut) {
    SetTimeOut(1000);
    LocalReceiver receiver(ReceiverOptions{false, false, R"([{"hang": true}])"});
    std::wstring id;
    std::string log;
    EXPECT_EQ(2, Send(receiver.UploadUrl(), Archive(), &id, &log));
    EXPECT_EQ(1, receiver.ArrivalCount());
    const auto lines = ExchangeLines(log);
    ASSERT_EQ(3u, lines.size()) << log;
    EXPECT_TRUE(Contains(lines[1].second, "Operation timed out")) << lines[1].second;
    ExpectMetric(lines[2], true, "N/A", receiver.UploadUrl());
}

TEST_F(HttpClientTest, TimeOutBelowOneSecondMeansNone) {
    SetTimeOut(999);
    LocalReceiver receiver(ReceiverOptions{false, false, R"([{"delay": 1.5}])"});
    std::wstring id;
    std::string log;
    EXPECT_EQ(0, Send(receiver.UploadUrl(), Archive(), &id, &log));
}

// Replies that end the send with a failure after the server got the upload.
struct ReplyCase {
    const char* name;
    const char* script_entry;
    int result;
    // The line that tells why (its level, the start of its text).
    const char* level;
    const char* text;
    bool metric;
};

void PrintTo(const ReplyCase& row, std::ostream* out) {
    *out << row.name;
}

class ReplyTest : public HttpClientTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, Result) {
    const ReplyCase& row = GetParam();
    LocalReceiver receiver(
        ReceiverOptions{false, false, std::string("[") + row.script_entry + "]"});
    std::wstring id;
    std::string log;
    EXPECT_EQ(row.result, Send(receiver.UploadUrl(), Archive(), &id, &log));
    ASSERT_TRUE(receiver.WaitForArrivals(1));
    const auto lines = Lines(log);
    bool found = false;
    for (const auto& line : lines) {
        found = found || (line.first == row.level && line.second.rfind(row.text, 0) == 0);
    }
    EXPECT_TRUE(found) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    EXPECT_EQ(row.metric, Contains(log, "Metric:"));
    if (!row.metric) {
        // The reply was not read at all.
        EXPECT_FALSE(Contains(log, "\nResponse:\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplyTest,
    ::testing::Values(
        ReplyCase{
            "Http500WithBody",
            R"({"http": 500, "body": "<?xml version=\"1.0\"?><R><REQ_STATUS_CODE>199</REQ_STATUS_CODE></R>"})",
            3, "Error", "HTTP status 500, Error!!", false},
        ReplyCase{"Empty", R"({"empty": true})", 6, "Error", "Empty Response Data", true},
        ReplyCase{"Garbage", R"({"body": "garbage \u0001\u0002 not xml"})", 7, "Devdbg",
                  "Cannot find the xml string in response!!", true},
        ReplyCase{"Restarting", R"({"status": 120})", 9, "Info",
                  "Server is restarting, wait to resend again!", true},
        ReplyCase{"NoStatus", R"({"status": null})", 10, "Error", "Cannot find REQ_STATUS_CODE!!",
                  true},
        ReplyCase{"Oversize", R"({"oversize": 3000000})", 3, "Error", "Response Data exceeds",
                  true},
        ReplyCase{"ResetMidReply", R"({"reset": "mid"})", 3, "Error",
                  "Initial handshake failed due to ", true},
        ReplyCase{"ResetBeforeReply", R"({"reset": "before"})", 3, "Error",
                  "Initial handshake failed due to ", true}),
    [](const ::testing::TestParamInfo<ReplyCase>& row) { return std::string(row.param.name); });

TEST_F(HttpClientTest, ProxyThatRefusesIsLeftForADirectAttempt) {
    LocalReceiver receiver(ReceiverOptions{false, false, R"([{"session_id": "S-9"}])"});
    const int proxy_port = UnusedPort();
    ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy_port)).c_str(), 1);
    std::wstring id;
    std::string log;
    EXPECT_EQ(0, Send(receiver.UploadUrl(), Archive(), &id, &log));
    ASSERT_TRUE(receiver.WaitForRequests(1));
    EXPECT_EQ(1u, receiver.Requests().size());
    EXPECT_EQ("ok", receiver.Requests()[0].archive);
    const auto lines = ExchangeLines(log);
    ASSERT_EQ(2u, lines.size()) << log;
    EXPECT_EQ("Proxy 127.0.0.1 is enabled!", lines[0].second);
    ExpectMetric(lines[1], false, "S-9", receiver.UploadUrl());
    // The body was built again for the second attempt.
    EXPECT_EQ(2u, [&] {
        size_t count = 0;
        for (size_t at = log.find("\nRequest:\n"); at != std::string::npos;
             at = log.find("\nRequest:\n", at + 1)) {
            ++count;
        }
        return count;
    }());
}

TEST_F(HttpClientTest, SecondConnectionFailureEndsTheSend) {
    ::setenv("http_proxy", ("127.0.0.1:" + std::to_string(UnusedPort())).c_str(), 1);
    const std::string url = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/r";
    std::wstring id;
    std::string log;
    EXPECT_EQ(3, Send(url, Archive(), &id, &log));
    const auto lines = ExchangeLines(log);
    ASSERT_EQ(4u, lines.size()) << log;
    EXPECT_EQ("Proxy 127.0.0.1 is enabled!", lines[0].second);
    EXPECT_TRUE(Contains(lines[2].second, "Couldn't connect")) << lines[2].second;
}

TEST_F(HttpClientTest, NoProxyEntrySendsDirect) {
    LocalReceiver receiver;
    ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(UnusedPort())).c_str(), 1);
    ::setenv("no_proxy", ("example.com, 127.0.0.1:" + std::to_string(receiver.Port())).c_str(), 1);
    std::wstring id;
    std::string log;
    EXPECT_EQ(0, Send(receiver.UploadUrl(), Archive(), &id, &log));
    EXPECT_FALSE(Contains(log, "Proxy ")) << log;
}

// libcurl would take a proxy from the environment by itself, and reads
// no_proxy its own way (an entry with a port is not understood); only the
// proxy layer's answer counts.
TEST_F(HttpClientTest, DirectAnswerOverridesTheEnvironment) {
    LocalReceiver receiver;
    ScratchFolder folder;
    Tinyproxy proxy(folder, "");
    ::setenv("http_proxy", proxy.Url().c_str(), 1);
    ::setenv("no_proxy", ("127.0.0.1:" + std::to_string(receiver.Port())).c_str(), 1);
    std::wstring id;
    std::string log;
    EXPECT_EQ(0, Send(receiver.UploadUrl(), Archive(), &id, &log));
    EXPECT_FALSE(Contains(log, "Proxy ")) << log;
    EXPECT_FALSE(Contains(proxy.Log(), "Request (file descriptor")) << proxy.Log();
}

TEST_F(HttpClientTest, DeliversThroughTinyproxy) {
    LocalReceiver receiver;
    ScratchFolder folder;
    Tinyproxy proxy(folder, "");
    ::setenv("http_proxy", proxy.Url().c_str(), 1);
    std::wstring id;
    std::string log;
    EXPECT_EQ(0, Send(receiver.UploadUrl(), Archive(), &id, &log));
    ASSERT_TRUE(receiver.WaitForRequests(1));
    EXPECT_EQ("ok", receiver.Requests()[0].archive);
    EXPECT_TRUE(Contains(proxy.Log(), "POST " + receiver.UploadUrl())) << proxy.Log();
    EXPECT_TRUE(Contains(log, "Proxy 127.0.0.1 is enabled!"));
}

TEST_F(HttpClientTest, DeliversOverHttpsThroughTinyproxy) {
    LocalReceiver receiver(ReceiverOptions{true, false, ""});
    ::setenv("UT_CA_BUNDLE", receiver.CaFile().c_str(), 1);
    ScratchFolder folder;
    Tinyproxy proxy(folder, "");
    ::setenv("HTTPS_PROXY", proxy.Url().c_str(), 1);
    std::wstring id;
    std::string log;
    EXPECT_EQ(0, Send(receiver.UploadUrl(), Archive(), &id, &log));
    EXPECT_TRUE(Contains(proxy.Log(), "CONNECT 127.0.0.1:" + std::to_string(receiver.Port())))
        << proxy.Log();
}

// Basic authentication with the credentials in the proxy setting,
// percent-encoded: the right ones pass, wrong ones are refused by the proxy
// (a 407, then the connection reset), and no password reaches the log.
TEST_F(HttpClientTest, ProxyCredentialsPassAndStayOutOfTheLog) {
    LocalReceiver receiver;
    ScratchFolder folder;
    Tinyproxy proxy(folder, "BasicAuth ut-user s3cr.t-pw_9\n");
    struct {
        const char* userinfo;
        int result;
    } rows[] = {{"ut%2Duser:s3cr%2Et-pw_9@", 0}, {"ut-user:s3cr.t-pw_8@", 3}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.userinfo);
        ::setenv("http_proxy", proxy.Url(row.userinfo).c_str(), 1);
        std::wstring id;
        std::string log;
        EXPECT_EQ(row.result, Send(receiver.UploadUrl(), Archive(), &id, &log));
        EXPECT_TRUE(Contains(log, "Proxy 127.0.0.1 is enabled!")) << log;
    }
    EXPECT_EQ(1, receiver.ArrivalCount());
    const std::string whole_log = ReadFile(log_path_);
    for (const char* secret : {"s3cr.t-pw_9", "s3cr%2Et-pw_9", "s3cr.t-pw_8"}) {
        EXPECT_FALSE(Contains(whole_log, secret)) << secret;
    }
}

// Credentials in the receiving URL itself reach the server (libcurl sends
// them) but never the log, on success and on failure.
TEST_F(HttpClientTest, UrlCredentialsStayOutOfTheLog) {
    LocalReceiver receiver;
    std::string url = receiver.UploadUrl();
    url.insert(url.find("://") + 3, "name:pa55word@");
    const std::string refused =
        "http://name:pa55word@127.0.0.1:" + std::to_string(UnusedPort()) + "/r";
    std::wstring id;
    std::string log;
    EXPECT_EQ(0, Send(url, Archive(), &id, &log));
    EXPECT_TRUE(Contains(log, receiver.UploadUrl() + ", ")) << log;
    EXPECT_EQ(3, Send(refused, Archive(), &id, &log));
    EXPECT_FALSE(Contains(ReadFile(log_path_), "pa55word"));
}

// Only http and https: a planted setting must not read local files.
TEST_F(HttpClientTest, OtherSchemesAreRefused) {
    const std::string secret = roots_.folder().Join("secret.txt");
    ASSERT_TRUE(
        WriteFile(secret, "<?xml version=\"1.0\"?><R><REQ_STATUS_CODE>199</REQ_STATUS_CODE></R>"));
    std::wstring id;
    std::string log;
    EXPECT_EQ(3, Send("file://" + secret, Archive(), &id, &log));
    const auto lines = ExchangeLines(log);
    ASSERT_EQ(3u, lines.size()) << log;
    EXPECT_TRUE(Contains(lines[1].second, "\"file\" not supported or disabled")) << lines[1].second;
}

// CleanUp raises the stop flag and wakes the transfers: an upload whose
// reply the server holds back ends with 3 and the "stopped" report.
TEST_F(HttpClientTest, StopFlagEndsAHeldUpload) {
    LocalReceiver receiver(ReceiverOptions{false, false, R"([{"hold": true}])"});
    int result = -1;
    std::string log;
    std::thread sender = SendInBackground(receiver.UploadUrl(), &result, &log);
    ASSERT_TRUE(receiver.WaitForArrivals(1));
    CUTProcessState::stop.store(true);
    CUTHttpClient::WakeTransfers();
    sender.join();
    receiver.Release();
    EXPECT_EQ(3, result);
    const auto lines = ExchangeLines(log);
    ASSERT_EQ(2u, lines.size()) << log;
    EXPECT_EQ("Error", lines[0].first);
    EXPECT_EQ("Payload transmission stopped", lines[0].second);
    ExpectMetric(lines[1], false, "N/A", receiver.UploadUrl());
}

// A wake-up without the flag (another process's CleanUp has nothing to do
// with this one, a spurious wake) does not disturb the transfer.
TEST_F(HttpClientTest, WakeWithoutStopFlagDelivers) {
    LocalReceiver receiver(ReceiverOptions{false, false, R"([{"hold": true}])"});
    int result = -1;
    std::string log;
    std::thread sender = SendInBackground(receiver.UploadUrl(), &result, &log);
    ASSERT_TRUE(receiver.WaitForArrivals(1));
    for (int i = 0; i < 50; ++i) {
        CUTHttpClient::WakeTransfers();
    }
    receiver.Release();
    sender.join();
    EXPECT_EQ(0, result);
}

// Two uploads at once on two threads: the stop flag and one wake-up end
// both.
TEST_F(HttpClientTest, StopFlagEndsEveryUploadInProgress) {
    LocalReceiver receiver(ReceiverOptions{false, false, R"([{"hold": true, "default": true}])"});
    const std::wstring archive = Archive();
    int results[2] = {-1, -1};
    std::vector<std::thread> senders;
    for (int i = 0; i < 2; ++i) {
        senders.emplace_back([&, i] {
            CUTHttpClient client(receiver.UploadUrl());
            std::wstring id;
            results[i] = client.Send(archive, &id);
        });
    }
    ASSERT_TRUE(receiver.WaitForArrivals(2));
    CUTProcessState::stop.store(true);
    CUTHttpClient::WakeTransfers();
    for (std::thread& sender : senders) {
        sender.join();
    }
    receiver.Release();
    EXPECT_EQ(3, results[0]);
    EXPECT_EQ(3, results[1]);
}

// Wake-ups from another thread all the time while transfers begin and end:
// a transfer that has just ended is never woken, none is disturbed.
TEST_F(HttpClientTest, WakeUpsRacingTransfersThatEnd) {
    LocalReceiver receiver(ReceiverOptions{false, false, ""});
    std::atomic<bool> done{false};
    std::thread waker([&] {
        while (!done.load()) {
            CUTHttpClient::WakeTransfers();
        }
    });
    const std::wstring archive = Archive();
    for (int i = 0; i < 20; ++i) {
        std::wstring id;
        std::string log;
        EXPECT_EQ(0, Send(receiver.UploadUrl(), archive, &id, &log)) << i;
    }
    done.store(true);
    waker.join();
}

// The archive disappears after it was chosen: nothing is sent.
TEST_F(HttpClientTest, PayloadGoneFailsBeforeTheTransfer) {
    class VanishingArchive : public CUTPlatformWrapper {
    public:
        explicit VanishingArchive(const std::wstring& archive)
            : CUTPlatformWrapper(CUTPlatform::Default()), archive_(archive) {}
        CUTOsStatus GetFileStatus(const std::wstring& path, CUTFileStatus* status) override {
            const CUTOsStatus found = target()->GetFileStatus(path, status);
            if (path == archive_) {
                ::unlink(ToUtf8(path).c_str());
            }
            return found;
        }

    private:
        std::wstring archive_;
    };
    LocalReceiver receiver;
    const std::wstring archive = Archive();
    VanishingArchive vanishing(archive);
    CUTScopedPlatform installed(&vanishing);
    std::wstring id;
    std::string log;
    EXPECT_EQ(3, Send(receiver.UploadUrl(), archive, &id, &log));
    EXPECT_EQ(0, receiver.ArrivalCount());
    const auto lines = Lines(log);
    ASSERT_LE(2u, lines.size());
    EXPECT_EQ("Error", lines[lines.size() - 2].first);
    EXPECT_EQ(L"Payload not found following path: " + archive,
              FromUtf8(lines[lines.size() - 2].second));
    // No transfer started: the start time is empty.
    ExpectMetric(lines.back(), false, "N/A", receiver.UploadUrl(), false);
}
