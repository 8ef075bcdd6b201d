#include "support/isolation.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace kessaline {

Sandbox::Sandbox() {
    std::filesystem::current_path(m_folder.Path());
    setenv("XDG_CONFIG_HOME", (m_folder / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (m_folder / ".data").c_str(), 1);
}

Sandbox::~Sandbox() {
    // Only a test's own folder: a folder that outlasts one test, or a program that is no test, is left alone.
    if (testing::UnitTest::GetInstance()->current_test_info())
        CheckStandards(m_folder.Path());
    std::filesystem::current_path(m_previous);
}

Message FailureOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const Error& error) {
        return error.GetMessage();
    }
    ADD_FAILURE() << "no Error was thrown";
    return {};
}

}  // namespace kessaline
