/*
 * Runs a loopback HTTP server on a background thread that takes one connection at a time, reads a
 * request up to its blank line and answers with the stored body in the chosen faulty way. Serve
 * and SetPace set the body, fault and pacing under a mutex. Answer copies them under that mutex
 * before each reply, so a change applies from the next request on. The destructor raises the stop
 * flag and joins the thread before it closes the listener; Loop, the trickle loop and the stall
 * loop all check that flag.
 */
#include "FaultyServer.h"

#include "TestSocket.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace soak {

namespace {

using namespace dormane::test;

// How long a stalled answer waits for the client to give up before it closes anyway.
constexpr int kStallLimitMs = 20000;

// Loops because SendSome may send fewer bytes than asked; a zero or negative count returns false
// even after part of the data went out.
bool SendAll(SocketHandle fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const long n = SendSome(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool SendText(SocketHandle fd, const std::string& text) {
    return SendAll(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Reads the request up to its blank line; the path does not matter.
bool ReadRequest(SocketHandle fd) {
    std::string request;
    char buffer[1024];
    // Each read waits at most 5000 ms, so a silent client ends this answer rather than holding the
    // single-connection loop.
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (!WaitReadable(fd, 5000))
            return false;
        const long n = ReceiveSome(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        request.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

} // namespace

FaultyServer::FaultyServer() {
    m_listener = ListenOnLoopback(m_port);
    // Without a listener no thread starts: Listening() reports false, and the destructor skips the
    // join because the thread is not joinable.
    if (m_listener == kNoSocket)
        return;
    m_thread = std::thread(&FaultyServer::Loop, this);
}

FaultyServer::~FaultyServer() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    CloseSocket(m_listener);
}

std::string FaultyServer::Serve(std::vector<uint8_t> body, Misbehaviour how) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_body = std::move(body);
    m_how = how;
    return "http://127.0.0.1:" + std::to_string(m_port) + "/image.bin";
}

void FaultyServer::SetPace(size_t bytes, int pauseMs, int limitMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_nPaceBytes = bytes;
    m_nPauseMs = pauseMs;
    m_nTrickleLimitMs = limitMs;
}

void FaultyServer::Loop() {
    while (!m_stop) {
        if (!WaitReadable(m_listener, 100))
            continue;
        const SocketHandle connection = AcceptConnection(m_listener);
        if (connection == kNoSocket)
            continue;
        Answer(connection);
        CloseSocket(connection);
    }
}

void FaultyServer::Answer(dormane::test::SocketHandle connection) {
    if (!ReadRequest(connection))
        return;
    std::vector<uint8_t> body;
    Misbehaviour how;
    size_t paceBytes;
    int pauseMs, trickleLimitMs;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        body = m_body;
        how = m_how;
        paceBytes = m_nPaceBytes;
        pauseMs = m_nPauseMs;
        trickleLimitMs = m_nTrickleLimitMs;
    }
    // The header always states the whole body's length, even for faults that send less, so the
    // client sees the shortfall.
    const std::string status = how == Misbehaviour::Status404 ? "404 Not Found" : "200 OK";
    if (!SendText(connection, "HTTP/1.1 " + status + "\r\nContent-Type: application/octet-stream" +
                                  "\r\nContent-Length: " + std::to_string(body.size()) +
                                  "\r\nConnection: close\r\n\r\n"))
        return;
    if (how == Misbehaviour::None || how == Misbehaviour::Status404) {
        SendAll(connection, body.data(), body.size());
        return;
    }
    if (how == Misbehaviour::Trickle) {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(trickleLimitMs);
        for (size_t sent = 0; sent < body.size() && !m_stop;) {
            // Example: with a 10-byte body and paceBytes 3, the steps are 3, 3, 3 and 1.
            const size_t step = std::min(paceBytes, body.size() - sent);
            if (!SendAll(connection, body.data() + sent, step))
                return;
            sent += step;
            if (std::chrono::steady_clock::now() >= until)
                return; // ends the connection short of the whole body
            // A client that went away ends the answer at once.
            if (WaitReadable(connection, pauseMs)) {
                char byte;
                if (ReceiveSome(connection, &byte, 1) <= 0)
                    return;
            }
        }
        return;
    }
    // Integer halving: a 101-byte body sends 50 bytes.
    SendAll(connection, body.data(), body.size() / 2);
    if (how == Misbehaviour::CutShort)
        return;
    // Stall: nothing more until the client closes (or the stop).
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStallLimitMs);
    // Polls every 100 ms, so stop is noticed quickly; the loop ends on stop, on the limit, or when
    // the client closes.
    while (!m_stop && std::chrono::steady_clock::now() < until) {
        if (WaitReadable(connection, 100)) {
            char byte;
            if (ReceiveSome(connection, &byte, 1) <= 0)
                return;
        }
    }
}

} // namespace soak
