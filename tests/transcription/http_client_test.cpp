/*
 * Exercises the client that sends a recording to whisper-server over loopback HTTP, from the
 * parsing of one raw response to whole exchanges with a scripted fake server. FakeServer installs
 * the fake and a model, starts it through ensure_whisper_server and keeps the endpoint that the
 * tests ask. The "inference" entries of a script answer the requests in turn, so the calls in a
 * test must follow their order. What arrived is read back from the record folder. The last tests
 * look at who listens on a port and at a port where nobody does.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "audio/samples.hpp"
#include "app/app_state.hpp"
#include "tests/transcription/engine_fixtures.hpp"
#include "transcription/http_client.hpp"
#include "transcription/listener_owner.hpp"
#include "transcription/server_manager.hpp"

namespace dorvel {
namespace {

using testing::install_fake_server;
using testing::install_model;
using testing::recorded_inference_requests;
using testing::TestApp;

TEST(ParseHttpTextResponse, AcceptsOnly200FromHttp1) {
  struct Case {
    std::string response;
    std::expected<std::string, std::string> expected;
  };
  // This is the error whenever the blank line that ends the head is missing, even after a status
  // line with 200.
  const std::string invalid = "whisper-server returned an invalid HTTP response";
  // The start of the status line decides, so "2000" passes while "20" and HTTP/2 do not.
  // Content-Length is not held against the body: 99 with a short body is accepted. The head ends
  // at the first blank line and later ones belong to the text. The text is trimmed, and a byte
  // that is not UTF-8, such as ff, turns into the replacement character ef bf bd.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n Hello world \n", "Hello world"},
      {"HTTP/1.0 200 OK\r\nContent-Length: 99\r\n\r\nshort body", "short body"},
      {"HTTP/1.1 200\r\n\r\n", ""},
      {"HTTP/1.1 200 OK\r\n\r\nbad \xff byte", "bad \xef\xbf\xbd byte"},
      {"HTTP/1.1 200 OK\r\n\r\na\r\n\r\nb", "a\r\n\r\nb"},
      {"HTTP/2 200 OK\r\n\r\nbody", std::unexpected("whisper-server returned a non-200 response:\nHTTP/2 200 OK\nbody")},
      {"HTTP/1.1 404 Not Found\r\nServer: x\r\n\r\n  File Not Found (/x)\n",
       std::unexpected("whisper-server returned a non-200 response:\nHTTP/1.1 404 Not Found\nFile Not Found (/x)")},
      {"HTTP/1.1 2000 OK\r\n\r\nb", "b"},
      {"HTTP/1.1 20\r\n\r\nb", std::unexpected("whisper-server returned a non-200 response:\nHTTP/1.1 20\nb")},
      {"\r\n\r\nbody", std::unexpected("whisper-server returned a non-200 response:\nunknown status\nbody")},
      {"HTTP/1.1 500 Oops\nX: y\r\n\r\n", std::unexpected("whisper-server returned a non-200 response:\nHTTP/1.1 500 Oops\n")},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", std::unexpected(invalid)},
      {"abc", std::unexpected(invalid)},
      {"", std::unexpected(invalid)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_http_text_response(c.response), c.expected) << c.response;
  }
}

TEST(Multipart, FieldsEndEveryLineWithCrLf) {
  std::string body;
  // The field is appended to what body already holds. Its closing CRLF puts the next boundary at
  // the start of a line, as multipart requires.
  push_multipart_field(body, "quillet-7", "language", "uk");
  EXPECT_EQ(body, "--quillet-7\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nuk\r\n");
  // The boundary depends on the process id alone, so it is the same for all requests of this
  // program. The tests below rely on that to rebuild the expected bodies.
  EXPECT_EQ(multipart_boundary(), fmt::format("quillet-{}", ::getpid()));
}

// A ready fake server in the slot, scripted by `script`.
struct FakeServer {
  // install_fake_server writes into the folders of t, so t must be declared before record_dir. The
  // program and the model have to be in place before the server is started.
  explicit FakeServer(Json script) : record_dir(install_fake_server(t, std::move(script))) {
    model = install_model(t, "fast");
    auto ready = ensure_whisper_server(slot, testing::test_whisper_dir(t), model, true, "uk");
    // The ASSERT macros return from the function, which a constructor does not allow, so a failed
    // start is noted and the endpoint stays at its default.
    EXPECT_TRUE(ready) << ready.error();
    if (ready) endpoint = *ready;
    wav = t.root.path() / "clip.wav";
    EXPECT_TRUE(write_mono_wav(wav, std::vector<float>{0.0f, 0.5f, -0.5f}));
  }
  TestApp t;
  std::filesystem::path record_dir;
  std::filesystem::path model;
  std::filesystem::path wav;
  // Declared after t and therefore destroyed before it, while the folders the server works in
  // still exist.
  std::optional<WhisperServer> slot;
  WhisperEndpoint endpoint;
};

TEST(RequestServerTranscription, SendsTheWavAndFieldsAsMultipart) {
  // The answer starts with a space and ends with a line break to show that the returned text is
  // trimmed.
  FakeServer server(Json{{"inference", Json::array({Json{{"status", 200}, {"body", " Привіт, світе.\n"}}})}});
  auto text = request_server_transcription(server.endpoint, server.wav, "uk", "  Технічні терміни: API.  ");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "Привіт, світе.");

  auto requests = recorded_inference_requests(server.record_dir);
  ASSERT_EQ(requests.size(), 1u);
  const std::string& request = requests[0];
  // Adding 4 keeps the blank line in the head, so head and body together are the whole request and
  // no byte goes unchecked.
  auto head_end = request.find("\r\n\r\n");
  std::string head = request.substr(0, head_end + 4);
  std::string body = request.substr(head_end + 4);
  const std::string boundary = multipart_boundary();
  // The announced length has to match the bytes that really arrived after the head.
  EXPECT_EQ(head, fmt::format("POST {}/inference HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                              "Content-Type: multipart/form-data; boundary={}\r\nContent-Length: {}\r\n"
                              "Connection: close\r\n\r\n",
                              server.endpoint.request_path, server.endpoint.port, boundary, body.size()));
  // The file part comes first, with the raw bytes of the WAV on disk. Since the whole body is
  // compared as one string, the order of the fields is fixed as well.
  std::string expected = fmt::format(
      "--{0}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"recording.wav\"\r\n"
      "Content-Type: audio/wav\r\n\r\n{1}\r\n",
      boundary, testing::read_file(server.wav));
  // The prompt was passed with spaces around it and must arrive without them.
  for (auto [name, value] : {std::pair{"language", "uk"}, {"response_format", "text"}, {"no_timestamps", "true"},
                             {"temperature", "0.0"}, {"temperature_inc", "0.2"}, {"prompt", "Технічні терміни: API."}}) {
    push_multipart_field(expected, boundary, name, value);
  }
  // The last boundary carries two more dashes, which tell the receiver that no part follows.
  expected += fmt::format("--{}--\r\n", boundary);
  EXPECT_EQ(body, expected);
}

TEST(RequestServerTranscription, BlankPromptSendsNoPromptField) {
  // With nothing scripted the fake server gives a successful answer of its own.
  FakeServer server(Json::object());
  ASSERT_TRUE(request_server_transcription(server.endpoint, server.wav, "en", " \t "));
  auto requests = recorded_inference_requests(server.record_dir);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].find("name=\"prompt\""), std::string::npos);
  // The closing boundary follows directly on temperature_inc, so no empty part stands in for the
  // prompt.
  EXPECT_NE(requests[0].find("name=\"temperature_inc\"\r\n\r\n0.2\r\n--" + multipart_boundary() + "--\r\n"),
            std::string::npos);
}

TEST(RequestServerTranscription, ReportsEveryWayTheAnswerCanGoWrong) {
  const std::string invalid = "whisper-server returned an invalid HTTP response";
  // One entry for each ask() below, in the same order. The third has a 200 status line but breaks
  // off inside the head, and must not pass for a successful empty answer.
  FakeServer server(Json{{"inference",
                          Json::array({
                              Json{{"status", 500}, {"body", "  failed to decode audio\n"}},
                              Json{{"raw", "complete garbage without a header end"}},
                              Json{{"raw", "HTTP/1.1 200 OK\r\nContent-Len"}},
                              Json{{"close", true}},
                          })}});
  // Same request each time, so the differing results come from the script alone.
  auto ask = [&] { return request_server_transcription(server.endpoint, server.wav, "uk", ""); };
  EXPECT_EQ(ask(), std::unexpected(std::string(
                       "whisper-server returned a non-200 response:\nHTTP/1.1 500 Internal Server Error\nfailed to decode audio")));
  EXPECT_EQ(ask(), std::unexpected(invalid));  // garbage
  EXPECT_EQ(ask(), std::unexpected(invalid));  // truncated inside the head
  EXPECT_EQ(ask(), std::unexpected(invalid));  // nothing at all
}

TEST(RequestServerTranscription, ReadTimeOutAndMissingFileAreErrors) {
  // The server takes the request and never answers, and a limit of 300 ms keeps the test short. On
  // Linux a receive that runs out of time fails with EAGAIN, number 11, which is why the message
  // speaks of a resource and not of time.
  FakeServer server(Json{{"inference", Json::array({Json{{"hang", true}}})}});
  EXPECT_EQ(request_server_transcription(server.endpoint, server.wav, "uk", "", std::chrono::milliseconds(300)),
            std::unexpected(std::string("Failed to read whisper-server response: Resource temporarily unavailable (os error 11)")));
  EXPECT_EQ(request_server_transcription(server.endpoint, server.t.root.path() / "missing.wav", "uk", ""),
            std::unexpected(std::string("Failed to read WAV for whisper-server: No such file or directory (os error 2)")));
}

TEST(RequestServerTranscription, SendsNothingToAListenerThatIsNotTheServersOwn) {
  FakeServer server(Json::object());
  // The port changed hands: the endpoint's process is not the one listening.
  auto other = ChildProcess::spawn({.argv = {"sleep", "30"}});
  ASSERT_TRUE(other);
  WhisperEndpoint taken = server.endpoint;
  // The port still belongs to the running fake server and just the expected process id is changed,
  // so the refusal can come from nothing but the comparison of the two.
  taken.server_pid = other->pid();
  auto refused = request_server_transcription(taken, server.wav, "uk", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), fmt::format("Refusing 127.0.0.1:{}: another process listens on the port of the whisper-server "
                                         "Dorvel started (pid {}), so no audio is sent there",
                                         taken.port, other->pid()));
  // The fake server is still there and would have recorded a request, so an empty record shows
  // that the refusal came before the audio was sent.
  EXPECT_TRUE(recorded_inference_requests(server.record_dir).empty());
  // The unchanged endpoint still works, which rules out a server that had simply died.
  EXPECT_TRUE(request_server_transcription(server.endpoint, server.wav, "uk", ""));
}

TEST(RequestServerTranscription, ADeadlineAndASizeCapBoundTheAnswer) {
  using namespace std::chrono_literals;
  // The second body alone is as long as the cap, so the head on top carries the answer over it:
  // the limit counts all bytes received, not just the text.
  FakeServer server(Json{{"inference", Json::array({Json{{"trickle_ms", 50}},
                                                    Json{{"status", 200}, {"body", std::string(kMaxResponseBytes, 'a')}}})}});
  // One byte every 50 ms never trips the 120 s read limit; the deadline ends it.
  EXPECT_EQ(request_server_transcription(server.endpoint, server.wav, "uk", "", 120s, std::chrono::steady_clock::now() + 1s),
            std::unexpected(std::string(
                "Failed to read whisper-server response: no complete answer within the transcription's time limit")));
  // Uses up the second entry, this time with the default time limits.
  EXPECT_EQ(request_server_transcription(server.endpoint, server.wav, "uk", ""),
            std::unexpected(std::string("Failed to read whisper-server response: the answer is larger than 8 MiB")));
}

TEST(LoopbackListenerInodes, FindsTheListenersThatWouldTakeALoopbackConnection) {
  // Port 8080 is 1F90; addresses are in the kernel's own byte order.
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1 0\n"
      "   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 222 1 0\n"
      "   2: 0100007F:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 333 1 0\n"
      "   3: 0100007F:1F90 0100007F:D000 01 00000000:00000000 00:00000000 00000000  1000        0 444 1 0\n"
      "   4: 0200007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 555 1 0\n"
      "   5: garbage\n";
  EXPECT_EQ(loopback_listener_inodes(tcp, 8080), (std::vector<std::uint64_t>{111, 222}));
  // IPv6 addresses are printed as four 32-bit words, each with its bytes reversed, so 0000FFFF
  // shows up as FFFF0000.
  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  1001        0 666 1 0\n"
      "   1: 0000000000000000FFFF00000100007F:1F90 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  1001        0 777 1 0\n"
      "   2: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  1001        0 888 1 0\n";
  EXPECT_EQ(loopback_listener_inodes(tcp6, 8080), (std::vector<std::uint64_t>{666, 777}));
  EXPECT_TRUE(loopback_listener_inodes("", 8080).empty());
}

TEST(SendWhisperServerRequest, NobodyListeningIsAConnectError) {
  // A port that was free a moment ago and that nobody listens on.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0 from the initialisation, which asks the kernel to pick a free one at bind.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // getsockname reads the buffer size from here and writes the address size back; the address then
  // holds the chosen port. Closing the socket frees it, and as listen was never called nobody can
  // have connected.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // The port is stored in network byte order and must be turned back before use.
  auto response = send_whisper_server_request(ntohs(address.sin_port), "GET / HTTP/1.1\r\n\r\n", std::nullopt,
                                              std::chrono::milliseconds(500));
  // Loopback refuses at once, so the error is ECONNREFUSED, 111 on Linux, and not a time-out.
  EXPECT_EQ(response, std::unexpected(std::string("Failed to connect to whisper-server: Connection refused (os error 111)")));
}

}  // namespace
}  // namespace dorvel
