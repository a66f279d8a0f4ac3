/*
 * Reads a test script into an ordered list of rules, each an optional request code and a line of
 * text, and gives back the texts for an event with the private ID filled in. load reads the file
 * and passes its text to parse. linesFor is then asked once per event and leaves the rules
 * unchanged.
 */
#include "ServerScript.h"

#include <QFile>

#include <charconv>
#include <sstream>

namespace pelmo::devserver {

ServerScript ServerScript::load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw ScriptError((path + QStringLiteral(": ") + file.errorString()).toStdString());
    }
    return parse(file.readAll().toStdString(), path);
}

// Lines are numbered from 1, counting skipped lines too, so error messages point at the file's
// real line. The trailing CR is removed so that CR LF files read the same as LF files.
ServerScript ServerScript::parse(const std::string& text, const QString& name) {
    ServerScript script;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // Only the first space splits the line: "8 a b" gives event "8" and text "a b", and a lone
        // "connect" gives an empty text.
        const std::size_t space = line.find(' ');
        const std::string event = line.substr(0, space);
        Rule rule;
        rule.text = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (event != "connect") {
            std::int32_t code = 0;
            // from_chars must use up the whole event. "8x", "+8", "Connect" and a code beyond the
            // int32 range are all refused.
            const auto [end, ec] = std::from_chars(event.data(), event.data() + event.size(), code);
            if (ec != std::errc() || end != event.data() + event.size()) {
                throw ScriptError(QStringLiteral("%1:%2: the event must be \"connect\" or a request code, not \"%3\"")
                                      .arg(name)
                                      .arg(number)
                                      .arg(QString::fromStdString(event))
                                      .toStdString());
            }
            rule.code = code;
        }
        script.m_rules.push_back(std::move(rule));
    }
    return script;
}

std::vector<std::string> ServerScript::linesFor(std::optional<std::int32_t> code, std::int32_t privateId) const {
    static constexpr std::string_view kPlaceholder = "{privateID}";
    std::vector<std::string> lines;
    for (const Rule& rule : m_rules) {
        // nullopt equals only the rules for "connect", and a code equals only rules with that same
        // code. Several rules may match, and they come back in file order.
        if (rule.code != code) {
            continue;
        }
        std::string text = rule.text;
        const std::string id = std::to_string(privateId);
        for (std::size_t at = text.find(kPlaceholder); at != std::string::npos;
             at = text.find(kPlaceholder, at + id.size())) {
            text.replace(at, kPlaceholder.size(), id);
        }
        lines.push_back(std::move(text));
    }
    return lines;
}

} // namespace pelmo::devserver
