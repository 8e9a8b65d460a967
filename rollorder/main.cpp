// rollorder: writes the score lines of a log file ranked by score, then by tiekey.
#include "log_file.h"
#include "rollorder_messages.h"
#include "read_pass.h"
#include "tool_files.h"
#include "tool_frame.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using rollorder::exit_failure;
namespace messages = rollorder::messages;

// The message goes out in pieces; a name is a `message_name` piece.
template <const scoreline::message& row, class... Pieces>
[[noreturn]] void fail(Pieces... pieces)
{
    scoreline::exit_with_message<row>(pieces...);
}

std::string help_text()
{
    return "Usage: rollorder [LOGFILE]\n"
           "Write the score lines of a Murkdelve " +
           rollorder::version_names() +
           " log file ranked by score (the\n"
           "second column), highest first, then by the tenth column (the twelfth field,\n"
           "counting the version's three numbers as three), lowest first.\n"
           "\n"
           "  LOGFILE    the log file (default: logfile); - is standard input, ./- a file\n"
           "             named -; arguments after it are ignored\n"
           "  --help     show this help and exit\n"
           "  --version  show the version and exit\n";
}

const char* temporary_directory()
{
    const char* directory = std::getenv("TMPDIR");
    return directory && *directory ? directory : "/tmp";
}

}  // namespace

int main(int argc, char** argv)
{
    scoreline::start_tool(rollorder::tool);
    scoreline::answer_help_and_version(argc, argv, help_text);
    const char* name = argc > 1 ? argv[1] : "logfile";

    const scoreline::opened_input log = scoreline::open_input(name);
    const scoreline::message_name log_name{name};
    if (log.fd < 0)
        fail<messages::log_unopened>(log_name, scoreline::reason{log.error});
    // Nothing goes into the log: not the ranking, which would overwrite or lengthen it (or, into
    // its own FIFO, never end), and not even a message.
    if (scoreline::writes_into(scoreline::identity_of(STDERR_FILENO), log.identity))
        std::exit(exit_failure);
    const scoreline::file_identity output = scoreline::identity_of(STDOUT_FILENO);
    if (scoreline::writes_into(output, log.identity))
        fail<messages::standard_output_is_log>(log_name);

    // Lines are read again at their positions, which only a regular file can give back: any
    // other log is copied once into one that can. Standard input already read into, as by
    // `(head -1; rollorder -) <log`, goes on from where it stands.
    rollorder::log_source source{log.fd, log.identity.type == S_IFREG, 0, 0, temporary_directory()};
    if (source.regular) {
        source.size = static_cast<std::uint64_t>(log.size);
        const off_t at = ::lseek(log.fd, 0, SEEK_CUR);
        source.start = at > 0 ? static_cast<std::uint64_t>(at) : 0;
    }
    // A larger pipe means fewer waits for the reader; where it cannot grow, it stays as it is.
    ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
    scoreline::text_output out = scoreline::fd_output(STDOUT_FILENO, 256 * 1024);
    // Into a file the kernel's copy of each buffer into the page cache waits on nothing of the
    // ranking's: a second thread writes it meanwhile (bench/README.md has the figures).
    if (output.type == S_IFREG)
        scoreline::write_beside(out);
    const rollorder::ranking_result result = rollorder::rank(source, out);
    switch (result.end) {
    case rollorder::ranking_end::done:
        return rollorder::exit_ranked;
    case rollorder::ranking_end::unreadable:
        fail<messages::log_unreadable>(log_name, scoreline::reason{result.error});
    case rollorder::ranking_end::changed:
        fail<messages::log_changed>(log_name);
    case rollorder::ranking_end::keys_full:
        fail<messages::keys_full>(std::to_string(result.capacity).c_str(), scoreline::reason{ENOMEM});
    case rollorder::ranking_end::out_of_memory:
        fail<messages::out_of_memory>(log_name, scoreline::reason{ENOMEM});
    case rollorder::ranking_end::copy_failed:
        fail<messages::copy_failed>(log_name, scoreline::message_name{source.directory}, scoreline::reason{result.error});
    case rollorder::ranking_end::write_failed:
        break;
    }
    fail<messages::standard_output_unwritten>(scoreline::reason{result.error});
}
