// A small ONVIF device on a loopback HTTP port that answers from a table,
// for the cases a well-behaved device never shows: SOAP faults, odd spaces
// and limits, a clock far from ours, answers that never come or are cut
// short, services it lacks. Without a line of the table for an operation it
// answers as a plain PTZ camera with the generic spaces would, and keeps the
// position its last AbsoluteMove set. It refuses a UsernameToken whose
// Created is more than a minute off its own clock, as cameras do.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vz::test_support {

class ScriptedOnvif {
  public:
    struct Answer {
        int status = 200;
        std::string body;       // the SOAP Body's content
        bool never = false;     // no answer while the client waits
        bool cutShort = false;  // the head promises more than is sent, then the close
        bool notSoap = false;   // body sent as it stands, not in an envelope
    };

    ScriptedOnvif();
    ~ScriptedOnvif();
    ScriptedOnvif(const ScriptedOnvif&) = delete;
    ScriptedOnvif& operator=(const ScriptedOnvif&) = delete;

    uint16_t port() const { return port_; }
    // http://127.0.0.1:PORT/onvif/device_service
    std::string url() const;

    // The answer to an operation (its local name), in place of the plain one.
    void script(const std::string& operation, Answer answer);
    // Every request needs HTTP Digest (MD5, qop auth) of this user: a 401
    // with the challenge until it comes.
    void requireDigest(const std::string& user, const std::string& password);
    // The device's clock against ours.
    void setClockOffset(std::chrono::seconds offset);

    // The operations asked, in order, and the last request body of one.
    std::vector<std::string> operations() const;
    std::string lastRequest(const std::string& operation) const;
    // The plain answers' parts, for tables that change one of them.
    static std::string capabilities(bool ptz);
    static std::string profiles(const std::string& ptzConfiguration);
    static std::string node(const std::string& spaces, bool home);
    static std::string genericSpaces();
    // A SOAP 1.2 Fault of the ter: subcode with its reason.
    static std::string fault(const std::string& subcode, const std::string& reason);

  private:
    struct Connection;
    void serve();
    bool answer(Connection& c);
    std::string plainAnswer(const std::string& operation, const std::string& request);

    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Answer> table_;
    std::chrono::seconds clockOffset_{0};
    std::string digestUser_, digestPassword_;
    std::vector<std::string> operations_;
    std::map<std::string, std::string> lastRequests_;
    std::string pan_ = "0", tilt_ = "0", zoom_ = "0";
    std::thread thread_;
};

}  // namespace vz::test_support
