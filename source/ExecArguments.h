#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace prismel
{
// An argument list as exec and posix_spawn take it: texts that live as long
// as this, then a null.
class ExecArguments final
{
public:
    explicit ExecArguments (const juce::StringArray& arguments)
    {
        for (const auto& a : arguments)
            texts.emplace_back (a.toStdString());

        for (auto& t : texts)
            pointers.push_back (t.data());
        pointers.push_back (nullptr);
    }

    char* const* argv() noexcept { return pointers.data(); }
    const char* program() const noexcept { return texts.empty() ? "" : texts.front().c_str(); }

    ExecArguments (const ExecArguments&) = delete;
    ExecArguments& operator= (const ExecArguments&) = delete;

private:
    std::vector<std::string> texts;
    std::vector<char*> pointers;
};
} // namespace prismel
