// The manual page and the bash and zsh completions, written from the command tables.
#include "cli/cli_reference.h"

#include <QRegularExpression>

namespace latentra::cli {

namespace {

// Text as roff shows it: backslashes and minus signs escaped, no line starting as a request.
QString Roff(QString text) {
    // Backslashes go first, because the second replacement adds backslashes of its own that must
    // stay single: "a-b" becomes "a\-b", and in the other order it would end up as "a\e-b".
    text.replace('\\', "\\e").replace('-', "\\-");
    // With line breaks gone the result is a single roff line, so only its first character can be
    // taken for a request and the test below is enough.
    text.replace('\n', ' ');
    if (text.startsWith('.') || text.startsWith('\'')) text.prepend("\\&");
    return text;
}

// The dashes go through Roff together with the name, so {"q", "quiet"} gives \fB\-q\fR,
// \fB\-\-quiet\fR. The value name follows in italics, and a flag has none.
QString OptionSynopsis(const Option& o) {
    QStringList names;
    for (const QString& name : o.Names) names << "\\fB" + Roff((name.size() == 1 ? "-" : "--") + name) + "\\fR";
    QString line = names.join(", ");
    if (!o.ValueName.isEmpty()) line += " \\fI" + Roff(o.ValueName) + "\\fR";
    return line;
}

// .TP takes the next line as the tag and what follows as its indented body. This relies on the
// synopsis and the help each being one line.
QString OptionList(const std::vector<Option>& options) {
    QString page;
    for (const Option& o : options) page += ".TP\n" + OptionSynopsis(o) + "\n" + Roff(o.Help) + "\n";
    return page;
}

// Spellings as typed in a shell, without roff escapes: one letter takes one dash, a longer name
// two. Both completion scripts build their patterns and word lists from it.
QStringList Spellings(const Option& o) {
    QStringList all;
    for (const QString& name : o.Names) all << (name.size() == 1 ? "-" : "--") + name;
    return all;
}

std::vector<Option> AllOptions(const Command& c) {
    std::vector<Option> all = c.Options;
    for (const Option& o : CommonOptions()) all.push_back(o);
    return all;
}

// A shell function name may not hold '-'.
QString Identifier(QString name) { return name.replace('-', '_'); }

// One sentence of help for a zsh description: up to the first ". ", brackets and quotes escaped.
QString ZshDescription(const QString& help) {
    // A sentence ends at a point, white space and a capital letter. The lookahead leaves the
    // capital out of the separator, and a point before a lower-case word does not cut the text.
    QString text = help.section(QRegularExpression("\\.\\s+(?=[A-Z])"), 0, 0);
    // The separator has already swallowed the point when a second sentence follows; this drops the
    // one left on a help text of a single sentence.
    if (text.endsWith('.')) text.chop(1);
    // Backslashes again come first. A bare ']' would end the bracketed description early, and a
    // bare ':' would start the next field of an _arguments or _describe entry.
    text.replace('\\', "\\\\").replace('[', "\\[").replace(']', "\\]").replace(':', "\\:");
    // The text lands inside single quotes, where nothing can be escaped, so a quote closes the
    // string, adds \' and reopens it. This must stay last, or its backslash would be doubled.
    return text.replace('\'', "'\\''");
}

// Gives the action field of a zsh argument specification. Choices are joined by spaces, so a
// choice may not hold one itself. The single space at the end makes zsh show the value's name
// without offering matches.
QString ZshAction(Completion complete, const QStringList& choices, const QString& pattern) {
    if (complete == Completion::Choice) return "(" + choices.join(' ') + ")";
    if (complete == Completion::File) return pattern.isEmpty() ? "_files" : "_files -g \"" + pattern + "\"";
    return " ";
}

}  // namespace

QString ManPage(const std::vector<Command>& commands) {
    QString page;
    // The empty third field leaves the date out, so the page depends only on the tables and the
    // version.
    page += ".TH LATENTRA\\-CLI 1 \"\" \"" + Roff(VersionText()) + "\" \"User Commands\"\n";
    page += ".SH NAME\nlatentra\\-cli \\- hidden\\-image artwork for security printing, from the command line\n";
    page += ".SH SYNOPSIS\n";
    for (const Command& c : commands) {
        // The options start a new input line so that .B makes only the command bold; the .br below
        // keeps roff from filling the next command into the same line.
        page += ".B latentra\\-cli " + Roff(c.Name) + "\n[\\fIOPTIONS\\fR]";
        if (!c.Argument.isEmpty()) page += " \\fI" + Roff(c.Argument) + "\\fR";
        page += "\n.br\n";
    }
    page += ".B latentra\\-cli\n\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR\n";
    // Literal text in this function does not pass through Roff, so minus signs are escaped by hand
    // here and \fB and \fR remain font changes.
    page += ".SH DESCRIPTION\n"
            "latentra\\-cli hides one or two black\\-and\\-white pictures in an even field of marks and "
            "writes the artwork as a 1\\-bit TIFF file, as the window \\fBlatentra\\fR does, and makes the "
            "decoder film that reveals them. Each job is a command with options of its own.\n"
            ".PP\n"
            "Numbers use a point as decimal separator. A print length is in centimetres, or a number "
            "followed by mm, cm, in or pt (\\fB210mm\\fR, \\fB8.5in\\fR). A file named \\fB\\-\\fR is "
            "standard input where a file is read and standard output where one is written. Progress "
            "shows on standard error while it is a terminal.\n";
    page += ".SH COMMANDS\n";
    for (const Command& c : commands) {
        page += ".SS \"latentra\\-cli " + Roff(c.Name) + "\"\n" + Roff(c.Description) + "\n";
        if (!c.Argument.isEmpty()) page += ".TP\n\\fI" + Roff(c.Argument) + "\\fR\n" + Roff(c.ArgumentHelp) + "\n";
        // Only the command's own options are listed here; the common ones follow once in a section
        // of their own, whereas the completions merge both through AllOptions.
        page += OptionList(c.Options);
    }
    page += ".SH COMMON OPTIONS\nEvery command takes these.\n" + OptionList(CommonOptions());
    page += ".SH EXIT STATUS\n"
            ".TP\n0\nThe file was written.\n"
            ".TP\n1\nA value or a file was refused; nothing was written.\n"
            ".TP\n2\nThe command line was not understood; the message names the command's help.\n";
    page += ".SH EXAMPLES\n"
            ".nf\n"
            "latentra\\-cli export \\-\\-picture1 word.bmp \\-\\-width 210mm \\-\\-height 99mm \\-\\-lpi 100 \\-o art.tif\n"
            "latentra\\-cli decoder \\-\\-width 210mm \\-\\-height 99mm \\-\\-lpi 100 \\-o film.tif\n"
            "latentra\\-cli export \\-\\-picture1 \\- \\-o \\- < word.bmp | latentra\\-cli reveal \\- "
            "\\-\\-line\\-width 12 \\-o view.png\n"
            ".fi\n";
    page += ".SH SEE ALSO\n\\fBlatentra\\fR(1)\n";
    return page;
}

QString BashCompletion(const std::vector<Command>& commands) {
    QStringList names;
    for (const Command& c : commands) names << c.Name;
    // The helpers read cur from _latentra_cli, which calls them, as bash locals are visible to
    // called functions. IFS is a newline there so that a name with spaces stays one entry. Folders
    // come from the first loop only; the second skips them, so none is offered twice.
    QString script =
        "# bash completion for latentra-cli\n"
        "# Folders, and the files matching $1; hidden ones only when asked for with a dot.\n"
        "_latentra_cli_shown() {\n"
        "    [[ ${1##*/} != . && ${1##*/} != .. && ( ${1##*/} != .* || ${cur##*/} == .* ) ]]\n"
        "}\n"
        "_latentra_cli_files() {\n"
        "    compopt -o filenames 2>/dev/null\n"
        "    local IFS=$'\\n' name\n"
        "    COMPREPLY=()\n"
        "    for name in $(compgen -d -- \"$cur\"); do\n"
        "        _latentra_cli_shown \"$name\" && COMPREPLY+=(\"$name\")\n"
        "    done\n"
        "    for name in $(compgen -f -X \"!$1\" -- \"$cur\"); do\n"
        "        [[ -d $name ]] || ! _latentra_cli_shown \"$name\" || COMPREPLY+=(\"$name\")\n"
        "    done\n"
        "}\n"
        "\n"
        "_latentra_cli() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    COMPREPLY=()\n"
        "    if [[ $COMP_CWORD -eq 1 ]]; then\n"
        "        COMPREPLY=($(compgen -W \"" + names.join(' ') + " --help --version\" -- \"$cur\"))\n"
        "        return\n"
        "    fi\n"
        "    case ${COMP_WORDS[1]} in\n";
    for (const Command& c : commands) {
        const std::vector<Option> options = AllOptions(c);
        QStringList spellings;
        QString values;
        QStringList free;
        for (const Option& o : options) {
            spellings << Spellings(o);
            // A flag adds its spellings but no arm to the case on $prev, so the word after it is
            // completed like any other.
            if (o.ValueName.isEmpty()) continue;
            const QString cases = Spellings(o).join('|');
            if (o.Complete == Completion::File) {
                // Single quotes keep the shell from expanding the pattern before the helper
                // receives it as $1.
                values += "                " + cases + ") _latentra_cli_files '" + (o.FilePattern.isEmpty() ? "*" : o.FilePattern) +
                          "'; return ;;\n";
            } else if (o.Complete == Completion::Choice) {
                values += "                " + cases + ") COMPREPLY=($(compgen -W \"" + o.Choices.join(' ') +
                          "\" -- \"$cur\")); return ;;\n";
            } else {
                // Values that cannot be proposed share one arm that returns with COMPREPLY empty,
                // so neither options nor files are offered where a value is due.
                free << Spellings(o);
            }
        }
        if (!free.isEmpty()) values += "                " + free.join('|') + ") return ;;\n";
        script += "        " + c.Name + ")\n";
        // Each arm returns, so the test on $cur below is reached only when the word before takes
        // no value.
        if (!values.isEmpty()) script += "            case $prev in\n" + values + "            esac\n";
        script += "            if [[ $cur == -* ]]; then\n"
                  "                COMPREPLY=($(compgen -W \"" + spellings.join(' ') + "\" -- \"$cur\"))\n";
        if (c.ArgumentComplete == Completion::File) {
            script += "            else\n"
                      "                _latentra_cli_files '" + (c.ArgumentPattern.isEmpty() ? "*" : c.ArgumentPattern) + "'\n";
        }
        script += "            fi\n"
                  "            ;;\n";
    }
    script += "    esac\n"
              "}\n"
              "complete -F _latentra_cli latentra-cli\n";
    return script;
}

QString ZshCompletion(const std::vector<Command>& commands) {
    QString script =
        "#compdef latentra-cli\n"
        "# zsh completion for latentra-cli\n"
        "\n";
    for (const Command& c : commands) {
        // The name after Identifier must equal what the dispatcher at the end computes with
        // ${words[2]//-/_}. Each line ends in a backslash, which carries the call on to its
        // closing "&& return 0".
        script += "_latentra_cli_" + Identifier(c.Name) + "() {\n    _arguments -s \\\n";
        for (const Option& o : AllOptions(c)) {
            const QStringList spellings = Spellings(o);
            // The braces stay outside the quotes so that zsh expands them into one entry per
            // spelling: '(-q --quiet)'{-q,--quiet}'[...]'. The list in parentheses stops zsh from
            // offering either spelling once one is given.
            QString names = spellings.size() == 1 ? spellings[0] : "{" + spellings.join(',') + "}";
            QString exclusion = spellings.size() == 1 ? QString() : "'(" + spellings.join(' ') + ")'";
            QString described = "'[" + ZshDescription(o.Help) + "]";
            if (!o.ValueName.isEmpty()) {
                // The value name goes in unescaped, so it may hold neither ':' nor a single quote.
                described += ":" + o.ValueName.toLower() + ":" + ZshAction(o.Complete, o.Choices, o.FilePattern);
            }
            script += "        " + exclusion + names + described + "' \\\n";
        }
        if (!c.Argument.isEmpty()) {
            script += "        '1:" + c.Argument.toLower() + ":" +
                      ZshAction(c.ArgumentComplete, {}, c.ArgumentPattern) + "' \\\n";
        }
        script += "        && return 0\n}\n\n";
    }
    // The dispatcher completes the command's name at word 2. Later it shifts words and lowers
    // CURRENT together, so the command takes the program's place and its argument counts as
    // position 1.
    script += "_latentra_cli() {\n"
              "    local -a commands\n"
              "    commands=(\n";
    for (const Command& c : commands) {
        script += "        '" + c.Name + ":" + ZshDescription(c.Summary) + "'\n";
    }
    // The $+functions test skips names that have no completion function. The closing call is
    // needed because zsh runs the file itself as the completion function, and the first run would
    // otherwise only define things.
    script += "    )\n"
              "    if (( CURRENT == 2 )); then\n"
              "        _describe -t commands 'latentra-cli command' commands\n"
              "        _arguments '(- *)'{-h,--help}'[show the help]' '(- *)'{-V,--version}'[show the version]'\n"
              "        return\n"
              "    fi\n"
              "    local command=${words[2]//-/_}\n"
              "    shift words\n"
              "    (( CURRENT-- ))\n"
              "    (( $+functions[_latentra_cli_$command] )) && _latentra_cli_$command\n"
              "}\n"
              "\n"
              "_latentra_cli \"$@\"\n";
    return script;
}

}  // namespace latentra::cli
