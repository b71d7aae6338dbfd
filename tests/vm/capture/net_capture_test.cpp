// orvik-capture on network traffic as a person reads it: a process that
// keeps one loopback HTTP connection busy (a request, a response and a
// plain payload, over and over), captured as text lines and as JSON, with
// the snapshot-length options driving the module's settings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "../ring_access.h"
#include "../vm_support.h"
#include "tool_runner.h"
#include "tables/ioctl_abi.h"

namespace {

using namespace capture_vm;

void bring_up_loopback()
{
	int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	ASSERT_GE(s, 0);
	ifreq ifr{};
	strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
	ASSERT_EQ(0, ioctl(s, SIOCGIFFLAGS, &ifr));
	ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
	ASSERT_EQ(0, ioctl(s, SIOCSIFFLAGS, &ifr));
	close(s);
}

uint16_t port_of(int fd)
{
	sockaddr_in a{};
	socklen_t len = sizeof a;
	EXPECT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len));
	return ntohs(a.sin_port);
}

const std::string kRequest = "GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n";
const std::string kResponse = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";
const std::string kPlain = "plain:" + std::string(100, 'x');

// A process with one loopback HTTP connection: the client sends the
// request, the server answers, the client sends a plain payload the server
// reads, and again until it is killed. Both ends are in the process, so
// one --pid follows them.
struct http_pair {
	pid_t pid = -1;
	uint16_t server_port = 0, client_port = 0;
	int client_fd = -1, server_fd = -1;

	http_pair()
	{
		int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		EXPECT_EQ(0, bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a));
		EXPECT_EQ(0, listen(lfd, 1));
		server_port = port_of(lfd);
		a.sin_port = htons(server_port);
		client_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		EXPECT_EQ(0, connect(client_fd, reinterpret_cast<sockaddr *>(&a), sizeof a)) << strerror(errno);
		server_fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
		EXPECT_GE(server_fd, 0);
		client_port = port_of(client_fd);
		close(lfd);
		pid = fork();
		if (pid == 0) {
			char buf[512];
			for (;;) {
				if (send(client_fd, kRequest.data(), kRequest.size(), 0) < 0 ||
				    recv(server_fd, buf, sizeof buf, 0) <= 0 ||
				    send(server_fd, kResponse.data(), kResponse.size(), 0) < 0 ||
				    recv(client_fd, buf, sizeof buf, 0) <= 0 ||
				    send(client_fd, kPlain.data(), kPlain.size(), 0) < 0 ||
				    recv(server_fd, buf, sizeof buf, 0) <= 0)
					_exit(1);
				usleep(2000);
			}
		}
	}
	~http_pair()
	{
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
		close(client_fd);
		close(server_fd);
	}
	std::string id() const { return std::to_string(pid); }
	std::string c2s() const
	{
		return "127.0.0.1:" + std::to_string(client_port) + "->127.0.0.1:" + std::to_string(server_port);
	}
	std::string s2c() const
	{
		return "127.0.0.1:" + std::to_string(server_port) + "->127.0.0.1:" + std::to_string(client_port);
	}
};

std::string escaped(const std::string &s)
{
	std::string o;
	for (char c : s) {
		if (c == '\r')
			o += "\\r";
		else if (c == '\n')
			o += "\\n";
		else
			o += c;
	}
	return o;
}

// The module stays loaded for the suite, with a consumer of the test's own
// keeping the sys_exit probe attached and checked to fire.
class NetCapture : public KeeperSuite {
protected:
	static void SetUpTestSuite()
	{
		ASSERT_NO_FATAL_FAILURE(load_fresh_module());
		ASSERT_NO_FATAL_FAILURE(bring_up_loopback());
		attach_firing_keeper(keeper_);
	}

	static void TearDownTestSuite()
	{
		close_keeper_and_unload(keeper_);
		expect_no_error_lines(log_);
	}
};

// One round of the exchange has six events; six lines in a row, wherever
// the capture starts, show each of them once.
TEST_F(NetCapture, LoopbackHttpExchangeReadsAsText)
{
	http_pair h;
	// The payload forms with plain descriptor numbers (what -y adds is
	// CaptureFollow.DescriptorsShowWhatTheyAre's).
	run_result r = run_tool({"-e", "sendto,recvfrom", "--pid", h.id(), "-n", "6", "-d", "30", "--snaplen", "20",
				  "--dynamic-snaplen", "--no-fd-paths"});
	ASSERT_EQ(r.status, 0) << r.err;
	auto lines = lines_of(r.out);
	ASSERT_EQ(lines.size(), 6u) << r.err;

	const std::string req = "\"" + escaped(kRequest) + "\" (" + std::to_string(kRequest.size()) + " bytes)";
	const std::string resp = "\"" + escaped(kResponse) + "\" (" + std::to_string(kResponse.size()) + " bytes)";
	const std::string plain = "\"" + kPlain.substr(0, 20) + "\" (20 bytes)";
	const std::string n_req = std::to_string(kRequest.size()), n_resp = std::to_string(kResponse.size()),
			  n_plain = std::to_string(kPlain.size());
	const std::string cfd = std::to_string(h.client_fd), sfd = std::to_string(h.server_fd);
	// "HH:MM:SS.nnnnnnnnn cpu comm pid/tid call(args) = result"
	const std::vector<std::string> forms = {
		" sendto(data=" + req + ", fd=" + cfd + ", size=" + n_req + ", tuple=" + h.c2s() + ") = " + n_req,
		" recvfrom(data=" + req + ", tuple=" + h.c2s() + ", fd=" + sfd + ", size=512) = " + n_req,
		" sendto(data=" + resp + ", fd=" + sfd + ", size=" + n_resp + ", tuple=" + h.s2c() + ") = " + n_resp,
		" recvfrom(data=" + resp + ", tuple=" + h.s2c() + ", fd=" + cfd + ", size=512) = " + n_resp,
		" sendto(data=" + plain + ", fd=" + cfd + ", size=" + n_plain + ", tuple=" + h.c2s() + ") = " + n_plain,
		" recvfrom(data=" + plain + ", tuple=" + h.c2s() + ", fd=" + sfd + ", size=512) = " + n_plain,
	};
	std::vector<int> seen(forms.size(), 0);
	for (const std::string &l : lines) {
		bool matched = false;
		for (size_t i = 0; i < forms.size(); i++) {
			// The form is the whole end of the line, after the time,
			// CPU and thread.
			if (l.size() > forms[i].size() && l.compare(l.size() - forms[i].size(), forms[i].size(), forms[i]) == 0) {
				seen[i]++;
				matched = true;
			}
		}
		EXPECT_TRUE(matched) << "unexpected line: " << l;
	}
	for (size_t i = 0; i < forms.size(); i++)
		EXPECT_EQ(seen[i], 1) << "line form: " << forms[i] << "\nout:\n" << r.out;
}

TEST_F(NetCapture, JsonCarriesTheTupleAndThePayloadStructured)
{
	http_pair h;
	run_result r = run_tool({"--json", "-e", "sendto", "--pid", h.id(), "-n", "3", "-d", "30",
				  "--dynamic-snaplen"});
	ASSERT_EQ(r.status, 0) << r.err;
	// The events, without the closing statistics object.
	std::vector<nlohmann::json> events;
	for (const std::string &l : lines_of(r.out)) {
		auto j = nlohmann::json::parse(l);
		if (j.contains("params"))
			events.push_back(j);
	}
	ASSERT_EQ(events.size(), 3u) << r.out;
	int requests = 0;
	for (const nlohmann::json &j : events) {
		const std::string l = j.dump();
		EXPECT_EQ(j["event"], "sendto");
		const auto &p = j["params"];
		const auto &t = p["tuple"];
		EXPECT_EQ(t["family"], "AF_INET");
		EXPECT_EQ(t["src"], "127.0.0.1");
		EXPECT_EQ(t["dst"], "127.0.0.1");
		const bool from_client = t["sport"] == h.client_port;
		EXPECT_EQ(t["sport"], from_client ? h.client_port : h.server_port);
		EXPECT_EQ(t["dport"], from_client ? h.server_port : h.client_port);
		// The plain payload is cut at the default snapshot length, the
		// HTTP messages are whole.
		const bool is_plain = p["data"]["text"].get<std::string>().rfind("plain:", 0) == 0;
		EXPECT_EQ(p["data"]["bytes"], is_plain ? 80 : p["res"].get<int>()) << l;
		EXPECT_EQ(p["size"], p["res"]) << l;
		if (p["data"]["text"] == escaped(kRequest)) {
			EXPECT_TRUE(from_client);
			EXPECT_EQ(p["data"]["bytes"], kRequest.size());
			requests++;
		}
	}
	EXPECT_EQ(requests, 1);
}

// The port options reach the module (its log names the new settings) and
// wrong values are refused before anything is opened.
TEST_F(NetCapture, SnapshotLengthOptions)
{
	vm::log_cursor log;
	http_pair h;
	run_result ok = run_tool({"-e", "sendto", "--pid", h.id(), "-n", "1", "-d", "30", "--fullcapture-ports",
				   "8000-8100", "--statsd-port", "9125"});
	EXPECT_EQ(ok.status, 0) << ok.err;
	EXPECT_EQ(lines_of(ok.out).size(), 1u) << ok.err;
	const auto lines = vm::orvik_lines(log.take());
	EXPECT_EQ(1, vm::count_text(lines, "orvik: new fullcapture_port_range_start: 8000"));
	EXPECT_EQ(1, vm::count_text(lines, "orvik: new fullcapture_port_range_end: 8100"));
	EXPECT_EQ(1, vm::count_text(lines, "orvik: new statsd_port: 9125"));

	for (const std::vector<std::string> &bad : std::vector<std::vector<std::string>>{
		     {"--fullcapture-ports", "9000-8000"},
		     {"--fullcapture-ports", "8000"},
		     {"--fullcapture-ports", "1-70000"},
		     {"--statsd-port", "70000"},
		     {"--snaplen", "65001"}}) {
		run_result r = run_tool({"-e", "sendto", "-n", "1", bad[0], bad[1]});
		EXPECT_EQ(r.status, 2) << bad[0] << " " << bad[1] << ": " << r.err;
		EXPECT_TRUE(contains(r.err, bad[0])) << r.err;
	}
	// They belong to a live capture.
	run_result replay = run_tool({"-r", "/nonexistent", "--statsd-port", "9125"});
	EXPECT_EQ(replay.status, 2);
	EXPECT_TRUE(contains(replay.err, "--statsd-port applies to a live capture")) << replay.err;
}

} // namespace
