/*
 * Each call opens a fresh IPv4 UDP socket, sends one datagram to the loopback address and closes
 * the socket again. No state survives between calls, so nothing has to be set up first.
 */
#include "hostapi/udp_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Closes the socket on every path out.
class SocketFd {
public:
    explicit SocketFd(int fd) : m_fd(fd) {}
    ~SocketFd() {
        if (m_fd >= 0) {
            const int saved = errno;  // the caller reads the send's errno
            ::close(m_fd);
            errno = saved;
        }
    }
    // A copy would close the same descriptor twice.
    SocketFd(const SocketFd&) = delete;
    SocketFd& operator=(const SocketFd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

bool SendLocalDatagram(uint16_t port, const void* data, size_t length) {
    if (port == 0 || data == nullptr || length == 0) return false;
    SocketFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // local services only
    // A full send buffer makes this fail at once with EAGAIN instead of waiting.
    const ssize_t sent = ::sendto(fd.get(), data, length, MSG_DONTWAIT | MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return sent >= 0 && static_cast<size_t>(sent) == length;
}
