// Shared set-up of the downloader tests: a program folder of its own (with
// log/), settings at debug level 2 so every trace line and page is written,
// and readers for the trace and the stored pages. Also a guard that sets or
// clears the proxy environment variables libcurl reads, for one test.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/Str_Utilites.h"
#include "tests/fixtures/TempDir.h"

class DownloaderTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The settings every downloader of the test copies; changed before it is made.
    SettingsRecord settings_;
    void ApplySettings();

    std::string Trace() const;
    std::vector<std::string> TraceLines() const;
    // stored<N>.htm, or nullopt when it was not written.
    std::optional<std::string> StoredPage(int n) const;
    int StoredPageCount() const;

    TempDir dir_{"/tmp/qbhttp."};
};

// Sets the given variables (nullopt clears one) and restores them at the end.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(std::map<std::string, std::optional<std::string>> values);
    ~ProxyEnvironment();
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

    // Every proxy variable libcurl knows cleared, and these set.
    static ProxyEnvironment Only(std::map<std::string, std::string> set);

private:
    std::map<std::string, std::optional<std::string>> saved_;
};
