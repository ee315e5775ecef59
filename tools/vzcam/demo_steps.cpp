/*
 * Runs the demonstration's steps in order and keeps a record of each, from which both the summary
 * table and the JSON report are built. The first failure is remembered by its step's name, and
 * that name being set is what stops later steps. Human output is printed while a step runs; in
 * JSON mode these methods print nothing and the caller takes the results from report.
 */
#include "vzcam/demo_steps.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>

#include "vzcam/output_format.h"

namespace vzcam_cli {

// The record is added before the failure check, so a step that is not run still appears, as
// "skipped". step refers into steps_, so work must not call run on the same record: growing the
// vector could leave the reference dangling. name must not be empty, or failed() would miss the
// failure.
void DemoRecord::run(const std::string& name, const std::function<void(DemoStep&)>& work) {
    steps_.emplace_back();
    DemoStep& step = steps_.back();
    step.name = name;
    if (failed()) return;
    if (!json_) {
        std::printf("\n== %s\n", name.c_str());
        std::fflush(stdout);
    }
    const auto start = std::chrono::steady_clock::now();
    try {
        work(step);
        step.result = "ok";
    } catch (const std::exception& error) {
        step.result = "failed";
        // The error text takes the place of any notes gathered so far.
        step.detail = error.what();
        firstFailure_ = name;
        if (!json_) {
            std::printf("failed: %s\n", error.what());
            std::fflush(stdout);
        }
    }
    step.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void DemoRecord::show(DemoStep& step, const nlohmann::json& body, const std::string& label) const {
    step.outputs.push_back(body);
    if (json_) return;
    std::istringstream lines(formatHuman(body));
    for (std::string line; std::getline(lines, line);) {
        std::printf("%-7s %s\n", label.c_str(), line.c_str());
    }
    std::fflush(stdout);
}

void DemoRecord::note(DemoStep& step, const std::string& line) const {
    step.detail += (step.detail.empty() ? "" : "; ") + line;
    if (!json_) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
}

std::string DemoRecord::summaryTable(const std::string& outDirectory) const {
    std::ostringstream out;
    char line[256];
    // As wide as the longest step's name, so that no name pushes its row's
    // columns out of line.
    int width = 4;
    for (const DemoStep& step : steps_) width = std::max(width, static_cast<int>(step.name.size()));
    std::snprintf(line, sizeof line, "%-*s %-8s %8s  %s\n", width, "STEP", "RESULT", "TIME",
                  "FILES");
    out << line;
    for (const DemoStep& step : steps_) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f s", step.seconds);
        std::string files;
        for (const std::string& file : step.files) files += (files.empty() ? "" : " ") + file;
        std::snprintf(line, sizeof line, "%-*s %-8s %8s  ", width, step.name.c_str(),
                      step.result.c_str(), step.result == "skipped" ? "-" : seconds);
        // The file list is appended outside line, so its length is not bound by the 256 bytes.
        out << line << (files.empty() ? "-" : files) << "\n";
    }
    out << "files in " << outDirectory << "\n";
    return out.str();
}

nlohmann::json DemoRecord::report(const std::string& outDirectory) const {
    nlohmann::json steps = nlohmann::json::array();
    for (const DemoStep& step : steps_) {
        steps.push_back({{"step", step.name},
                         {"result", step.result},
                         {"seconds", step.seconds},
                         {"files", step.files},
                         {"detail", step.detail},
                         {"outputs", step.outputs}});
    }
    // failed_step is null when no step failed; skipped steps are listed too, with empty files and
    // outputs.
    return {{"command", "demo"},
            {"ok", !failed()},
            {"out", outDirectory},
            {"failed_step", failed() ? nlohmann::json(firstFailure_) : nlohmann::json()},
            {"steps", steps}};
}

}  // namespace vzcam_cli
