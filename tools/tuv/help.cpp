// Help texts of the tuv tool.
#include "tools/tuv/help.h"

namespace {

// Turns a topic word into the help text that main prints. The texts are constant strings, one for
// each command word plus one for the installer script, and help_text copies the chosen one into a
// std::string for its caller. Nothing here parses switches or keeps state, so the wording has to
// be kept in step by hand with the commands, their switch lists and the exit codes. main sends the
// result to standard output when help was asked for, and to standard error with exit code 7 when
// the command is absent or unknown.
const char* const OVERVIEW =
    "usage: tuv COMMAND [OPTIONS] ARCHIVE [PATHS...]\n"
    "\n"
    "Commands:\n"
    "  a   add files and folders to a new archive\n"
    "  l   list the contents of an archive\n"
    "  t   test an archive: decode every file and check its CRC\n"
    "  x   extract an archive with its folders\n"
    "  sfx make a self-extracting installer, or check its script\n"
    "\n"
    "Archives behind a self-extractor module are found and read as well.\n"
    "'tuv help COMMAND' or 'tuv COMMAND --help' describes a command;\n"
    "'tuv help script' the installer's script; 'tuv --version' the versions of\n"
    "tuv and of the module it puts into installers.\n"
    "\n"
    "Exit codes: 0 success, 1 warning, 2 fatal error, 3 CRC error, 5 write error,\n"
    "6 open error, 7 wrong usage (also: a password is needed and none was given),\n"
    "8 not enough memory, 9 create error, 255 user break.\n";

// Option names start in column 2 and descriptions in column 22, continuation lines included; "-m
// LEVEL" takes 8 characters, so 12 blanks follow it. No switch of a command can be spelled -h or
// --help, because main looks for these among the arguments after the command word and prints the
// help before the command runs.
const char* const ADD =
    "usage: tuv a [OPTIONS] ARCHIVE PATHS...\n"
    "\n"
    "Creates ARCHIVE from the files and folders named. Each PATH is stored under\n"
    "its own name (a folder with everything below it), relative to the folder it\n"
    "is in; '.' stores the contents of the current folder.\n"
    "\n"
    "Options:\n"
    "  -m LEVEL            compression level: 0 stores, 1 fastest to 5 best (default 3);\n"
    "                      4 and 5 code text with PPM where it is smaller (its decoding\n"
    "                      is slower and takes 32 or 128 MB)\n"
    "  -s, --solid         one solid stream for all files: much smaller where there are\n"
    "                      many small or similar files (a source tree is often half the\n"
    "                      size), but one file is extracted only by decoding those\n"
    "                      before it, and damage reaches every file after it\n"
    "  -p PASSWORD         encrypt file data with AES-128\n"
    "  --encrypt-headers   with -p: encrypt the headers too (names are hidden)\n"
    "  -v SIZE             split into volumes of SIZE bytes (suffixes k, m, g)\n"
    "  --old-naming        volumes named .tuv, .t00, .t01 ... instead of .partN.tuv\n"
    "  -c FILE             the archive comment (a self-extractor script) from FILE\n"
    "  -x PATTERN          leave out what PATTERN selects (a name, a folder with its\n"
    "                      contents, or a wildcard such as '*.tmp' matched in every\n"
    "                      folder); may be given more than once\n"
    "  --comment-utf16     store the comment as UTF-16\n"
    "  --no-recurse        do not descend into folders named\n"
    "  -L, --follow-links  follow symbolic links (and junctions) to files and folders\n"
    "  -y, --overwrite     replace ARCHIVE (and its volumes) when it exists\n"
    "  --seed N            salts from N instead of random ones (reproducible output)\n"
    "  -q, --quiet         print errors only\n"
    "\n"
    "An existing ARCHIVE is never replaced without -y. Symbolic links are skipped\n"
    "with a warning unless -L is given, since Windows readers of the archive cannot\n"
    "restore them; with -L a link that loops, or that leads outside the paths\n"
    "named, is reported. FIFOs, sockets and devices are skipped with a warning.\n"
    "A file that cannot be read is left out, or, if it shrinks while it is read,\n"
    "stored with zeros in place of what is missing. Each of these is a warning:\n"
    "the archive is written and the exit code is 1.\n";

// -v is a plain flag here but takes a SIZE in tuv a. That works because parse_arguments is handed
// its flag and value switches by the caller, so one letter can differ between commands. The note
// about decoding warns that a verbose listing costs as much as a test run.
const char* const LIST =
    "usage: tuv l [OPTIONS] ARCHIVE\n"
    "\n"
    "Lists the entries of ARCHIVE with their sizes, packed sizes, times, attributes\n"
    "and CRCs, and shows the archive comment.\n"
    "\n"
    "Options:\n"
    "  -p PASSWORD         password for an archive with encrypted headers (and, with\n"
    "                      -v, for encrypted files)\n"
    "  -v, --verbose       a technical listing: the archive's flags, volumes and\n"
    "                      installer module; per entry the host system, version\n"
    "                      needed, dictionary, solid, encryption, the volumes it\n"
    "                      lies in, and whether it was coded with PPM and filters\n"
    "                      (found by decoding every file, as tuv t does)\n";

// command_extract serves both t and x, told apart by test_only, so NAMES, -x and the password
// rules must read the same in both texts. The terminal meant is standard input: can_ask checks
// CONSOLE_IN, so with piped input ask_password asks nothing, notes the entry's name and cancels
// the run. The 7 is EXIT_PASSWORD_MISSING, the same number as EXIT_USAGE.
const char* const TEST =
    "usage: tuv t [OPTIONS] ARCHIVE [NAMES...]\n"
    "\n"
    "Decodes every file of ARCHIVE (and its volumes) and checks its CRC, without\n"
    "keeping anything, or only the entries NAMES select (as for tuv x). A file\n"
    "that holds no archive is a fatal error (exit code 2).\n"
    "\n"
    "Options:\n"
    "  -p PASSWORD         password for encrypted files or headers; without it, and\n"
    "                      without a terminal to ask on, exit code 7\n"
    "  -x PATTERN          leave out the entries PATTERN selects\n"
    "  --no-prompts        never ask: a missing password or volume is an error\n"
    "  -q, --quiet         print errors only\n";

// The letters in brackets are those ask_overwrite accepts, in either case; a new answer has to be
// added in both places. "a" and "e" set the host's overwrite option to 'Y' or 'N', so later files
// bring up no question, while "q" cancels the run. For an existing file "refused" means kept: with
// --no-prompts and neither -y nor -n, ask_overwrite returns ANSWER_KEEP. For a volume it means
// that ask_next_volume returns 0.
const char* const EXTRACT =
    "usage: tuv x [OPTIONS] ARCHIVE [NAMES...]\n"
    "\n"
    "Extracts ARCHIVE with its folders into the current folder, or into DIR. Names\n"
    "that would leave the destination are made safe. NAMES select entries: a name,\n"
    "a folder (with its contents) or a wildcard ('*.txt' in every folder,\n"
    "'docs/*' in docs and below); without NAMES everything is extracted.\n"
    "\n"
    "Options:\n"
    "  -o DIR              destination folder (created when missing)\n"
    "  -p PASSWORD         password for encrypted files or headers; without it, and\n"
    "                      without a terminal to ask on, exit code 7\n"
    "  -x PATTERN          leave out the entries PATTERN selects (more than once)\n"
    "  -y, --overwrite     replace existing files without asking\n"
    "  -n, --keep          keep existing files without asking\n"
    "  --no-prompts        never ask: unanswered questions count as refused\n"
    "  -q, --quiet         print errors only\n"
    "\n"
    "Without -y or -n an existing file brings up a question: [y]es, [n]o, [a]ll,\n"
    "n[e]ver, [r]ename or [q]uit. A missing volume is asked for by name.\n";

// The line "as for tuv a" leans on the ADD text, so a change to one of those switches there must
// still hold for installers. Solid is the switch that is turned round: tuv a needs -s to get it,
// sfx needs --not-solid to lose it. The comment comes from --script here, where tuv a has -c.
const char* const SFX =
    "usage: tuv sfx [OPTIONS] OUTPUT.exe PATHS... --script FILE\n"
    "       tuv sfx --check-script FILE [PATHS...]\n"
    "\n"
    "Writes OUTPUT.exe: the self-extractor module followed by an archive of PATHS\n"
    "whose comment is the script in FILE. The script is checked first and its\n"
    "problems are printed as warnings. With --check-script only the script is\n"
    "checked (and its Setup, Presetup and Shortcut targets against PATHS, when\n"
    "given); the exit code is 1 when something was found.\n"
    "\n"
    "Options:\n"
    "  --script FILE       the script (the archive comment)\n"
    "  --module FILE       the module to use; otherwise tuv-sfx.exe next to tuv, in\n"
    "                      the installed data folder (../share/tuv), the file named\n"
    "                      by $TUV_SFX_MODULE, or the one built by the win32 preset\n"
    "  --sign CERT.pem KEY.pem  sign OUTPUT.exe with Authenticode (osslsigncode) and\n"
    "                      check the signature; an installer that cannot be signed\n"
    "                      is removed (exit code 2)\n"
    "  --sign-password-file FILE  the key's password\n"
    "  --timestamp-url URL a time-stamping service (RFC 3161) for the signature\n"
    "  --not-solid         a stream of its own for each file (an installer is solid\n"
    "                      otherwise: it is always extracted whole)\n"
    "  -m, -p, --encrypt-headers, -v, --old-naming, --comment-utf16,\n"
    "  --no-recurse, -L, -y, --seed, -q   as for tuv a\n"
    "\n"
    "The check reports lines that are no command (a blank before '=' makes the\n"
    "name unknown: 'Path =' is not 'Path='), commands without a value they need,\n"
    "commands inside Text and License blocks, and targets not in the archive.\n"
    "Empty lines and lines starting with ';' are taken as comments.\n";

// This text is full of % signs, as in %sfxname%, and they are written singly because main passes
// help texts to fputs or as a %s argument, never as the format itself. Backslashes do need
// doubling: ".\\sub" shows as .\sub, and "\\n" shows the two characters a user types in a TempMode
// question. Descriptions start in column 24 here, two further right than in the option lists.
const char* const SCRIPT =
    "The script of an installer (tuv sfx --script FILE): one command per line,\n"
    "Name=value, names in any case, nothing trimmed ('Path = x' is no command).\n"
    "Other lines are ignored, so ';' lines serve as comments. %NAME% in a value is\n"
    "the environment variable NAME where the installer runs (%sfxname%: the\n"
    "installer itself). Text and License take a block: the lines that follow, up\n"
    "to a line starting with '}' (a first line starting with '{' is skipped).\n"
    "\n"
    "  Title=TEXT            the window's caption\n"
    "  Text=TEXT | block     the window's text, plain or HTML; several are joined\n"
    "  Path=FOLDER           the destination: .\\sub in the current folder, C:\\x or\n"
    "                        \\x as written, anything else under Program Files\n"
    "  SavePath              remember the destination chosen, offer it next time\n"
    "  Silent=0|1|2          0 wait for Install; 1 no window (as -s); 2 start at once\n"
    "  Overwrite=0|1|2       existing files: 0 ask, 1 replace, 2 keep\n"
    "  License=CAPTION       + block: Accept/Decline first (not when silent)\n"
    "  TempMode[=Q@CAPTION]  extract into a temporary folder, run Setup there, wait,\n"
    "                        remove it; ask Q first (\\n: new line); also Q,CAPTION\n"
    "  Presetup=PROGRAM ARGS run and wait before extracting (in the destination)\n"
    "  Delete=MASK           delete matches in the destination before extracting\n"
    "  Setup=PROGRAM ARGS    run after the window closed, when all went well\n"
    "  Shortcut=KIND,TARGET,FOLDER,DESCRIPTION,NAME,ICON\n"
    "                        KIND D desktop, P Programs, S Start menu, T Startup\n"
    "  ExtSign=...           ignored\n"
    "\n"
    "An installer takes -s (silent); everything after its name is handed on to\n"
    "Setup and Presetup programs. Exit codes as tuv's; 255 also when the license\n"
    "is declined or the TempMode question answered No.\n"
    "The manual with examples: docs/script.md.\n";

}  // namespace

// The match is exact and case matters, so "X" is an unknown topic. The words are the same ones
// main compares for its commands; a new command needs its text, a line here, a branch in main and
// an entry in OVERVIEW.
std::string help_text(const std::string& topic) {
  // "tuv help" without a topic arrives here as an empty string, as do main's calls for an absent
  // or unknown command.
  if (topic.empty()) return OVERVIEW;
  if (topic == "a") return ADD;
  if (topic == "l") return LIST;
  if (topic == "t") return TEST;
  if (topic == "x") return EXTRACT;
  if (topic == "sfx") return SFX;
  // A topic without a command behind it: main has no branch for "script", yet "tuv script --help"
  // also ends up here, since main looks for --help before it compares command words.
  if (topic == "script") return SCRIPT;
  // The sum works because topic is a std::string; two literals could not be joined with +. For
  // "zip" the result is "tuv: no help on 'zip'", an empty line and then the overview. The caller
  // gets no other sign that the topic was unknown.
  return "tuv: no help on '" + topic + "'\n\n" + OVERVIEW;
}
