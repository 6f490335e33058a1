#pragma once

// A stand-in speech-dispatcher daemon on a Unix socket, for a client pointed
// at it with SPEECHD_ADDRESS=unix_socket:<path>. It speaks the part of the
// SSIP protocol that libspeechd uses to connect and to say a text, and keeps
// every text it receives. It can also play a daemon that hangs.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeSpeechDispatcher {
public:
    enum class Behaviour {
        Answering,
        // Accepts connections and reads, but never answers anything.
        NeverAnswering,
        // Answers the client's greeting, then nothing more.
        SilentAfterGreeting,
        // Reads, but answers nothing until release(); then answers all.
        AnsweringWhenReleased,
    };

    explicit FakeSpeechDispatcher(std::string socketPath, Behaviour behaviour = Behaviour::Answering);
    ~FakeSpeechDispatcher();
    FakeSpeechDispatcher(const FakeSpeechDispatcher&) = delete;
    FakeSpeechDispatcher& operator=(const FakeSpeechDispatcher&) = delete;

    // Empty when it listens; else why not.
    std::string start();
    // The daemon goes away: every connection is closed and the socket file
    // removed. start() brings it back on the same path.
    void stop();
    // Ends the wait of AnsweringWhenReleased.
    void release();

    // The value for SPEECHD_ADDRESS.
    std::string address() const { return "unix_socket:" + path_; }

    // Every text received, in order, as UTF-8.
    std::vector<std::string> texts() const;
    bool waitForTexts(size_t count, int timeoutMs) const;
    int connectionsAccepted() const;
    // Command lines it did not expect from libspeechd.
    std::vector<std::string> unexpectedLines() const;

private:
    struct Client {
        int fd = -1;
        std::string input;
        bool receivingText = false;
        std::vector<std::string> textLines;
    };

    void serve();
    // Handles the complete lines received; false when the connection is to be closed.
    bool handleInput(Client& client);
    // Handles one complete line; false when the connection is to be closed.
    bool handleLine(Client& client, const std::string& line);

    const std::string path_;
    const Behaviour behaviour_;
    int listener_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable received_;
    std::vector<std::string> texts_;
    std::vector<std::string> unexpected_;
    int accepted_ = 0;
    bool held_ = false;
};
