// The bookkeeping of the demonstration: named steps, each timed, with its
// result, the files it wrote and what it showed.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vzcam_cli {

struct DemoStep {
    std::string name;
    std::string result = "skipped";  // ok, failed, skipped
    double seconds = 0;
    std::vector<std::string> files;
    std::string detail;
    nlohmann::json outputs = nlohmann::json::array();  // command bodies
};

class DemoRecord {
  public:
    explicit DemoRecord(bool json) : json_(json) {}

    // Runs work as the next step unless an earlier one failed; work records
    // into the step it is handed. Exceptions fail the step.
    void run(const std::string& name, const std::function<void(DemoStep&)>& work);
    bool failed() const { return !firstFailure_.empty(); }
    const std::string& firstFailure() const { return firstFailure_; }
    const std::vector<DemoStep>& steps() const { return steps_; }

    // Prints a command's result inside the current step (human output) and
    // keeps it for the JSON report.
    // Each human line is led by label ("remote", "local").
    void show(DemoStep& step, const nlohmann::json& body, const std::string& label) const;
    void note(DemoStep& step, const std::string& line) const;

    std::string summaryTable(const std::string& outDirectory) const;
    nlohmann::json report(const std::string& outDirectory) const;

  private:
    bool json_;
    std::vector<DemoStep> steps_;
    std::string firstFailure_;
};

}  // namespace vzcam_cli
