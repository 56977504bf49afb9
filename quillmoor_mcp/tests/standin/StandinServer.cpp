// A stand-in for Vantory Server in the bridge's launch tests: the bridge starts it (through a small script named
// like the server) when nobody listens. Usage: standin <socket path> <delay in ms>. After the delay it listens,
// welcomes one connection, echoes what it receives until the bridge hangs up, and leaves. Like the server, which
// writes its activity there, it writes on its standard error too: what it echoes. It gives up on its own after
// a while, so a failing test never leaves it behind.

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string path = argv[1];
    ::alarm(30);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return 2;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 3;
    if (::listen(listener, 1) != 0) return 3;

    const int fd = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    ::unlink(path.c_str());
    if (fd < 0) return 4;

    char byte = 0;
    while (::read(fd, &byte, 1) == 1 && byte != '\n') {
    }
    const std::string welcome = "{\"agent\":\"standin\",\"quillmoor\":\"welcome\"}\n";
    if (::write(fd, welcome.data(), welcome.size()) != static_cast<ssize_t>(welcome.size())) return 5;

    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0) break;
        if (::write(fd, buffer, static_cast<std::size_t>(count)) != count) break;
        if (::write(STDERR_FILENO, buffer, static_cast<std::size_t>(count)) != count) break;
    }
    ::close(fd);
    return 0;
}
