/*
 * Runs one worker thread that polls a wake pipe, the listening socket and the connected clients,
 * and answers requests from the virtual codec. The test's thread steers it through atomics and
 * writes a byte to the pipe when the worker has to notice a change while it waits. The list of
 * clients and the port base belong to the worker alone, so no lock is needed.
 */
#pragma once

// A stand-in for tarvik-portd inside a test process, on a socket of its own:
// it serves register accesses and batches from the virtual codec the process has open,
// refuses every request with a reason, takes requests and never answers (a
// stopped service), or closes every connection (one that keeps restarting).
// Its mode may change at any time, or after a number of requests; it listens
// from the start or once asked.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/ports/service_protocol.h"
#include "virtual_codec/chip.h"

class FakePortService {
public:
    enum class Mode { Serve, Refuse, Stall, Drop };

    FakePortService(std::string path, Mode mode, bool listening = true, std::string reason = "refused for the test")
        : path_(std::move(path)), reason_(std::move(reason)), mode_(mode)
    {
        // On failure both ends are -1, which poll passes over and the destructor does not close.
        if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
        if (listening) Listen();
        // Started last, when the pipe and, if wanted, the socket are in place.
        worker_ = std::thread([this] { Run(); });
    }
    ~FakePortService()
    {
        // Set before the wake, because the worker waits without a timeout and looks at the flag
        // when it comes round. The descriptors are closed after the join, so the worker cannot use
        // a closed one.
        stop_ = true;
        Wake();
        worker_.join();
        for (const int fd : {listener_.load(), wake_[0], wake_[1]})
            if (fd >= 0) close(fd);
        // Closing a Unix socket leaves its file behind.
        unlink(path_.c_str());
    }
    FakePortService(const FakePortService&) = delete;
    FakePortService& operator=(const FakePortService&) = delete;

    const std::string& path() const { return path_; }
    void SetMode(Mode mode)
    {
        // Stored before the wake, so that a change to Drop closes idle connections at once,
        // without waiting for a request.
        mode_ = mode;
        Wake();
    }
    // Handles `count` more requests as now; from the next one on, `mode`.
    void SetModeAfter(int count, Mode mode)
    {
        // Stored before the threshold that makes the worker read it. With 3 requests handled and a
        // count of 2 the threshold is 5, so the sixth request switches. Later requests apply the
        // mode again, so a SetMode after that lasts until the next request.
        switchTo_ = mode;
        switchAfter_ = requests_ + count;
    }
    // Binds the socket: until then a client finds no socket at the path.
    void Listen()
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The descriptor is published once it is bound and listening; until then listener_ stays
        // -1.
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 16) == 0)
            listener_ = fd;
        else
            close(fd);
        // Makes the worker build its poll list again, now with the listener in it.
        Wake();
    }
    int Requests() const { return requests_; }
    int Batches() const { return batches_; }

private:
    void Wake()
    {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = write(wake_[1], &byte, 1);
    }

    void Answer(int client, const PortdRequest& request, const PortdBatch& batch)
    {
        PortdReply reply{};
        if (mode_ == Mode::Refuse) {
            reply.status = PortdStatus::Refused;
            std::snprintf(reply.reason, sizeof reply.reason, "%s", reason_.c_str());
        } else if (request.op == PortdOp::OpenPair) {
            // One base for all clients: the latest OpenPair decides where later requests go.
            base_ = request.base;
        } else if (request.op == PortdOp::ReadChanges) {
            // no other client to have changed anything
        } else if (request.op == PortdOp::WriteRegisters) {
            // Here value is the number of writes. Each selects a register through the base port
            // and then sends its data to the port after it; the reply returns the count.
            for (int at = 0; at < request.value; ++at) {
                VirtualCodecPortWrite(base_, batch.writes[at].index);
                VirtualCodecPortWrite(base_ + 1, batch.writes[at].value);
            }
            reply.value = request.value;
        } else {
            // Selects the register; the next access to the data port then reads or writes it.
            VirtualCodecPortWrite(base_, request.index);
            if (request.op == PortdOp::WriteRegister)
                VirtualCodecPortWrite(base_ + 1, request.value);
            else
                reply.value = VirtualCodecPortRead(base_ + 1);
        }
        // Without MSG_NOSIGNAL a client that has already gone would raise SIGPIPE and end the test
        // process.
        send(client, &reply, sizeof reply, MSG_NOSIGNAL);
    }

    void Run()
    {
        std::vector<int> clients;
        while (!stop_) {
            if (mode_ == Mode::Drop) {
                for (const int client : clients) close(client);
                clients.clear();
            }
            // Slots 0 and 1 are fixed and clients start at 2. A listener of -1 is ignored by poll.
            std::vector<pollfd> waits = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (const int client : clients) waits.push_back({client, POLLIN, 0});
            if (poll(waits.data(), waits.size(), -1) < 0) continue;
            if (waits[0].revents) {
                char bytes[64];
                // Empties the pipe, or the next poll would return at once.
                [[maybe_unused]] const ssize_t drained = read(wake_[0], bytes, sizeof bytes);
            }
            if (waits[1].revents) {
                const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) clients.push_back(client);
            }
            // Walks the poll list, not clients, because clients loses entries inside the loop. A
            // client accepted just now waits for the next round.
            for (std::size_t i = 2; i < waits.size(); ++i) {
                if (!waits[i].revents) continue;
                PortdRequest request;
                PortdBatch batch{};
                // A batch follows the request for WriteRegisters alone. A closed connection or a
                // short message counts as not whole and drops the client.
                const bool whole = recv(waits[i].fd, &request, sizeof request, MSG_WAITALL) == sizeof request &&
                                   (request.op != PortdOp::WriteRegisters ||
                                    recv(waits[i].fd, &batch, sizeof batch, MSG_WAITALL) == sizeof batch);
                if (!whole) {
                    close(waits[i].fd);
                    std::erase(clients, waits[i].fd);
                    continue;
                }
                // Counted before the comparison, so the request that crosses the threshold is
                // already handled in the new mode.
                if (++requests_ > switchAfter_) mode_ = switchTo_.load();
                if (request.op == PortdOp::WriteRegisters) ++batches_;
                if (mode_ == Mode::Drop) {
                    close(waits[i].fd);
                    std::erase(clients, waits[i].fd);
                } else if (mode_ != Mode::Stall) {
                    Answer(waits[i].fd, request, batch);
                }
            }
        }
        for (const int client : clients) close(client);
    }

    std::string path_;
    std::string reason_;
    std::atomic<Mode> mode_;
    std::atomic<int> listener_{-1};
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> batches_{0};
    std::atomic<int> switchAfter_{INT_MAX};
    std::atomic<Mode> switchTo_{Mode::Serve};
    std::uint16_t base_ = 0;  // the worker's
    int wake_[2];
    std::thread worker_;
};
