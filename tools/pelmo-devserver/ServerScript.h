#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelmo::devserver {

class ScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Prepared lines that the server sends on events, for tests. A script file holds one rule per
/// line, "<event> <text>": the event is "connect" (right after the version check) or a request
/// code (right after the server has handled a client's record with that code); the text is sent
/// as it is, followed by CR LF, with every "{privateID}" replaced by the private ID of the event
/// (the connection's for "connect", the record's otherwise). An event without text sends an empty
/// line. Empty lines and lines starting with "#" are skipped.
class ServerScript {
public:
    ServerScript() = default;
    /// Throws ScriptError naming the file and line of a rule that does not read.
    static ServerScript load(const QString& path);
    /// As load, from the text of a script.
    static ServerScript parse(const std::string& text, const QString& name);

    /// The lines for an event: nullopt for "connect", else the request code handled.
    std::vector<std::string> linesFor(std::optional<std::int32_t> code, std::int32_t privateId) const;

    bool empty() const { return m_rules.empty(); }

private:
    struct Rule {
        std::optional<std::int32_t> code;
        std::string text;
    };
    std::vector<Rule> m_rules;
};

} // namespace pelmo::devserver
