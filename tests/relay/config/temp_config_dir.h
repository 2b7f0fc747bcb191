// tests/relay/config/temp_config_dir.h -- a temporary directory of configuration files for one test,
// removed with everything in it when the object goes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

class TempConfigDir {
public:
    TempConfigDir()
    {
        char pattern[] = "/tmp/config_test.XXXXXX";
        const char* made = ::mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        if (made) m_path = made;
    }
    ~TempConfigDir()
    {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    TempConfigDir(const TempConfigDir&) = delete;
    TempConfigDir& operator=(const TempConfigDir&) = delete;

    const std::string& path() const { return m_path; }

    // Writes text as the file name in the directory and returns its full path.
    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string full = m_path + "/" + name;
        FILE* f = std::fopen(full.c_str(), "wb");
        EXPECT_NE(f, nullptr) << full;
        if (f) {
            EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
            EXPECT_EQ(std::fclose(f), 0);
        }
        return full;
    }

private:
    std::string m_path;
};
