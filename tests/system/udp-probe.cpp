// udp-probe: a small UDP sender and listener for the system tests.
//   udp-probe send ADDRESS PORT TEXT      (broadcast allowed)
//   udp-probe listen PORT MILLISECONDS    prints "FROM <address> <text>" per datagram
//   udp-probe echo PORT MILLISECONDS      as listen, and answers each datagram to its sender
//   udp-probe ask ADDRESS PORT TEXT MILLISECONDS
//                                         sends TEXT and prints "FROM <address> <text>" per reply
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Prints each datagram that arrives within `ms`; answers it with "ECHO <text>" when asked to.
void receive(int s, int ms, bool echo)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(s, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            continue;
        buf[n] = 0;
        char addr[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, addr, sizeof addr);
        std::printf("FROM %s %s\n", addr, buf);
        std::fflush(stdout);
        if (echo) {
            const std::string reply = std::string("ECHO ") + buf;
            sendto(s, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
}

// Sends `text` to address:port; 0, 1 when sending failed, 2 for a bad address.
int sendText(int s, const char* address, const char* port, const char* text)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
    if (inet_pton(AF_INET, address, &to.sin_addr) != 1)
        return 2;
    if (sendto(s, text, std::strlen(text), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        std::perror("sendto");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "send") == 0) {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        int on = 1;
        setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        return sendText(s, argv[2], argv[3], argv[4]);
    }
    const bool listen = argc == 4 && std::strcmp(argv[1], "listen") == 0;
    const bool echo = argc == 4 && std::strcmp(argv[1], "echo") == 0;
    if (listen || echo) {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        int on = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
        at.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            std::perror("bind");
            return 1;
        }
        std::printf("READY\n");
        std::fflush(stdout);
        receive(s, std::atoi(argv[3]), echo);
        return 0;
    }
    if (argc == 6 && std::strcmp(argv[1], "ask") == 0) {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        if (int failed = sendText(s, argv[2], argv[3], argv[4]))
            return failed;
        receive(s, std::atoi(argv[5]), false);
        return 0;
    }
    std::fprintf(stderr, "usage: udp-probe send ADDRESS PORT TEXT | listen PORT MILLISECONDS | echo PORT MILLISECONDS |\n"
                         "       ask ADDRESS PORT TEXT MILLISECONDS\n");
    return 2;
}
