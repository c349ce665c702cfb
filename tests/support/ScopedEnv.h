#pragma once
// Sets or unsets one environment variable for a scope, and puts it back.

#include <cstdlib>
#include <optional>
#include <string>

namespace prismel::test
{
struct ScopedEnv
{
    std::string name;
    std::optional<std::string> previous;

    // A null value unsets the variable.
    ScopedEnv (const char* n, const char* value) : name (n)
    {
        if (const char* old = std::getenv (n))
            previous = old;
        if (value != nullptr)
            ::setenv (n, value, 1);
        else
            ::unsetenv (n);
    }

    ~ScopedEnv()
    {
        if (previous)
            ::setenv (name.c_str(), previous->c_str(), 1);
        else
            ::unsetenv (name.c_str());
    }

    ScopedEnv (const ScopedEnv&) = delete;
    ScopedEnv& operator= (const ScopedEnv&) = delete;
};
} // namespace prismel::test
