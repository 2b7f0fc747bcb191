// tests/driver/soapsession/raw_answer.h -- an insurer on loopback that answers with fixed bytes: for
// answers the test insurer would never send (bytes as they stand, a head of any kind, pieces at a
// pace) and for replaying a genuine answer captured from it.
#pragma once

#include "support/loopback.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace soapenv {

// An insurer on loopback that reads one request per connection, answers it with fixed bytes and hangs
// up: the first connection gets the first answer, the next the next, until none is left. Given a piece
// size, it sends each answer in pieces of that many bytes a millisecond apart, so that the session
// receives it in as many reads; given a hold, it keeps each connection open that long after its answer.
class RawAnswer {
public:
    explicit RawAnswer(std::string answer, size_t piece = 0)
        : RawAnswer(std::vector<std::string>{std::move(answer)}, piece)
    {
    }
    RawAnswer(std::vector<std::string> answers, size_t piece,
              std::chrono::milliseconds hold = std::chrono::milliseconds::zero())
        : m_answers(std::move(answers)), m_piece(piece), m_hold(hold), m_thread([this] { serve(); })
    {
    }
    ~RawAnswer() { m_thread.join(); }
    RawAnswer(const RawAnswer&) = delete;
    RawAnswer& operator=(const RawAnswer&) = delete;

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(m_listener.port()) + "/rara"; }

private:
    void serve()
    {
        for (const std::string& answer : m_answers) {
            const int fd = m_listener.acceptFd();
            if (fd < 0) return;
            answerOne(fd, answer);
            std::this_thread::sleep_for(m_hold);
            ::close(fd);
        }
    }

    void answerOne(int fd, const std::string& answer) const
    {
        std::string request;
        char buffer[4096];
        while (request.find("Envelope>") == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        if (m_piece == 0) {
            loopback::writeAll(fd, answer);
            return;
        }
        for (size_t at = 0; at < answer.size(); at += m_piece) {
            if (!loopback::writeAll(fd, answer.substr(at, m_piece))) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    loopback::Listener m_listener;
    std::vector<std::string> m_answers;
    size_t m_piece;
    std::chrono::milliseconds m_hold;
    std::thread m_thread; // last: starts once the listener exists
};

} // namespace soapenv
