// Preloaded into tarvik-portd by its test: right after the listening
// socket is bound, puts a link to $TARVIK_TEST_LINK_TARGET in its place, as
// someone who may write the socket's folder could.

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int bind(int fd, const sockaddr* address, socklen_t length)
{
    using Bind = int (*)(int, const sockaddr*, socklen_t);
    static const auto real = reinterpret_cast<Bind>(dlsym(RTLD_NEXT, "bind"));
    const int bound = real(fd, address, length);
    const char* target = std::getenv("TARVIK_TEST_LINK_TARGET");
    if (bound == 0 && target && address->sa_family == AF_UNIX) {
        const std::string path = reinterpret_cast<const sockaddr_un*>(address)->sun_path;
        if (std::rename(path.c_str(), (path + ".moved").c_str()) != 0 || symlink(target, path.c_str()) != 0)
            std::abort();
    }
    return bound;
}
