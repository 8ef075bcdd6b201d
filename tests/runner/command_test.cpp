/*
 * Runs the built kessaline command through the system's shell and judges it by its exit status,
 * its two output streams and the files it leaves behind. Shell starts each run and gathers an
 * Outcome; Script builds on it by feeding a script to kessaline run. In these checks status 2 goes
 * with a call that is refused, 1 with a run that fails on the way and 130 with one that a signal
 * cancels. Later tests squeeze memory and file size, hold locks, start database servers and watch
 * which libraries the loader brings in.
 */
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <sys/wait.h>

#include "host/data/edit_session.h"
#include "host/framework/environment.h"
#include "platform/directories.h"
#include "platform/settings.h"
#include "runner/help.h"
#include "runner/report.h"
#include "support/held_gpkg.h"
#include "support/loader.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using nlohmann::json;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Two steps up from the test program: a program at build/tests/x gives build. The path must be
// absolute, since Shell puts it at the head of PATH, where a relative one would depend on the
// current folder.
const std::filesystem::path c_buildFolder = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path();

// status is the exit code taken out of what std::system returns. out and err hold both streams
// whole, so an Outcome stays valid after the next run has overwritten the files they were read
// from.
struct Outcome {
    int status;
    String out, err;
};

/// Runs the built command from a shell, in a folder that holds parts.shp: two features with three parts.
class CommandTest : public ToolTest {
protected:
    CommandTest() { MakeFeatures("parts.shp", "id LONG", {{"MULTIPOINT (1 1, 2 2)", 1}, {"MULTIPOINT (9 9)", 2}}); }

    static Outcome Shell(StringView commands) {
        // The parentheses put all the commands under one pair of redirections and keep an exec or
        // exit among them inside the subshell. The newlines let the commands end in a comment or a
        // line break. Input comes from /dev/null, so a program that reads it meets the end of file
        // instead of hanging the test.
        const String line =
            Format("PATH='{}':$PATH; (\n{}\n) </dev/null >.out 2>.err", c_buildFolder.string(), commands);
        const int status = std::system(line.c_str());
        return {WEXITSTATUS(status), ReadFile(".out"), ReadFile(".err")};
    }

    // The dash makes run read the script from standard input. The redirection here stands nearer
    // to the command than the one from /dev/null in Shell, and so it wins. The options hold for
    // the whole session, while a line of the script may bring its own.
    static Outcome Script(StringView script, StringView options = {}) {
        ReplaceFile("script", script);
        return Shell(Format("kessaline run - {} <script", options));
    }
};

TEST_F(CommandTest, ValuesGoInOrderOrByNameAndResultsToStandardOutput) {
    // The output is given first and by name, in mixed case, so parts.shp is left to fill the one
    // place still open, the input. The tool answers to gpexplode as well as to
    // MultipartToSinglepart.
    const Outcome made = Shell("kessaline gpexplode --OUT_feature_class=points.shp parts.shp --quiet");
    EXPECT_EQ(made.status, 0);
    EXPECT_THAT(made.out, AllOf(StartsWith("out_feature_class = "), HasSubstr("points.shp\n")));
    EXPECT_EQ(made.err, "");
    // Three rows, since the first feature splits into its two points and the second gives its one.
    EXPECT_EQ(Shell("kessaline getcount points.shp").out, "row_count = 3\n");
}

TEST_F(CommandTest, AnOutputIsReplacedOnlyOnRequest) {
    const String command = "kessaline MultipartToSinglepart parts.shp points.shp";
    ASSERT_EQ(Shell(command).status, 0);
    // The same call once more now meets the points.shp that the first one made. It must be refused
    // with status 2, and the message must name the option that allows the replacement.
    const Outcome refused = Shell(command);
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, AllOf(StartsWith("ERROR 000"), HasSubstr("--overwrite")));
    EXPECT_EQ(Shell(command + " --overwrite").status, 0);
}

TEST_F(CommandTest, AFindingOfValidationThatTheRunRepeatsIsShownOnce) {
    const Outcome added = Shell("kessaline AddField parts.shp ID LONG");
    EXPECT_EQ(added.status, 0);
    // The number is looked for once, then again from one character further on. A second hit would
    // mean that the finding was told both by the validation and by the run.
    const size_t first = added.err.find("WARNING 000012");
    ASSERT_NE(first, String::npos) << added.err;
    EXPECT_EQ(added.err.find("WARNING 000012", first + 1), String::npos) << added.err;
    EXPECT_EQ(json::parse(Shell("kessaline AddField parts.shp ID LONG --json").out)["messages"].size(), 2);
}

TEST(MessageLines, AMessageThatNamesItsKindIsNotToldItTwice) {
    // The text's own prefix is dropped where it repeats the kind of the message. An error whose
    // text begins with Warning: keeps it, as the two differ. The id is padded to six digits, and a
    // message without an id shows none.
    EXPECT_EQ(MessageLine({.type = MessageType::Warning,
                           .text = "Warning: All conflicts will be automatically resolved.",
                           .parameter = "conflict_policy"}),
              "WARNING: conflict_policy: All conflicts will be automatically resolved.");
    EXPECT_EQ(MessageLine({.type = MessageType::Error, .id = 1, .text = "Warning: kept."}),
              "ERROR 000001: Warning: kept.");
}

TEST_F(CommandTest, AnOutputInTheWorkspaceIsNamedAsTheUserGaveIt) {
    // The folder is filled before the refused calls: in.tif is the input that CopyRaster must find
    // through the workspace, and out.shp the output that CopyFeatures must find taken.
    std::filesystem::create_directory("ws");
    ASSERT_EQ(Shell("kessaline CopyFeatures parts.shp ws/out.shp --quiet").status, 0);
    ASSERT_EQ(Shell("kessaline CreateRandomRaster ws in.tif '#' '0 0 4 4' 1 --quiet").status, 0);
    // Joining with an empty name leaves a slash at the end, so folder + "ws" is the workspace's
    // whole path, and a message that shows any path inside the sandbox contains this text.
    const String folder = sandbox / "";
    for (const String& workspace : {String("ws"), folder + "ws"}) {
        const struct {
            String call, said;
        } cases[] = {
            {"CopyRaster in.tif o.asc", "o.asc names a raster format that is only read"},
            {"CopyFeatures parts.shp out.shp", "out.shp already exists"},
        };
        for (const auto& [call, said] : cases) {
            SCOPED_TRACE(call + " in " + workspace);
            const Outcome refused = Shell(Format("kessaline {} '--env=workspace={}'", call, workspace));
            EXPECT_NE(refused.status, 0);
            // The space before the expected words makes the name start right there: ws/o.asc or a
            // whole path would put a slash in front of it instead.
            EXPECT_THAT(refused.err, AllOf(HasSubstr("ERROR"), HasSubstr(" " + said), Not(HasSubstr(folder)),
                                           Not(HasSubstr("ws/"))));
        }
    }
}

TEST_F(CommandTest, BadUsageGetsOneClearLine) {
    // Each pair is what follows kessaline on the command line and a piece of the hint that must
    // come back. They cover misspelt commands, tools, parameters, keywords, options and settings,
    // values given twice, missing or in excess, and inputs that do not exist.
    const std::pair<StringView, StringView> cases[] = {
        {"", "kessaline help"},
        {"GetCuont parts.shp", "Did you mean GetCount?"},
        {"help GetCuont", "Did you mean GetCount?"},
        {"lisst", "Did you mean list?"},
        {"GetCount --in_row=parts.shp", "in_rows"},
        {"GetCount parts.shp --in_rows=parts.shp", "in_rows"},
        {"GetCount parts.shp extra", "GetCount"},
        {"GetCount", "ERROR 000735: in_rows"},
        {"GetCount missing.shp", "ERROR 000732: in_rows: "},
        {"AddField parts.shp f DUOBLE", "Did you mean DOUBLE?"},
        {"GPExplode parts.shp new.shp --overwite", "Did you mean --overwrite?"},
        {"GPExplode parts.shp new.shp --env=extnt=1", "Did you mean extent?"},
        {"GPExplode parts.shp new.shp --env=extent", "--env=NAME=VALUE"},
        {"GPExplode parts.shp new.shp --env=XYTolerance=far", "XYTolerance"},
        {"run", "kessaline run FILE"},
        {"run missing.txt", "missing.txt"},
        {"list a b", "kessaline list [WORD]"},
    };
    for (const auto& [arguments, hint] : cases) {
        SCOPED_TRACE(arguments);
        const Outcome outcome = Shell(Format("kessaline {}", arguments));
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        EXPECT_THAT(outcome.err, AllOf(StartsWith("ERROR"), HasSubstr(hint)));
        // One line break means one line: no page of usage and no second message that follows from
        // the first.
        EXPECT_EQ(std::ranges::count(outcome.err, '\n'), 1) << outcome.err;
    }
    // Several of the calls above name new.shp as their output. None of them may have begun to
    // write it.
    EXPECT_FALSE(std::filesystem::exists("new.shp"));
}

TEST_F(CommandTest, AScriptIsOneSessionWhoseLinesHaveTheirOwnOptions) {
    const StringView script = R"(
        MultipartToSinglepart parts.shp in_memory/points  # kept for the next lines
        MultipartToSinglepart parts.shp in_memory/points --overwrite
        GetCount in_memory/points '--env=extent=0 0 1.5 1.5'
        GetCount in_memory/points
        MultipartToSinglepart parts.shp in_memory/points
        GetCount in_memory/points)";
    const Outcome outcome = Script(script, "--quiet '--env=extent=0 0 5 5'");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_THAT(outcome.out, testing::EndsWith("points\nrow_count = 1\nrow_count = 2\n"));
    EXPECT_THAT(outcome.err, HasSubstr(": line 6: out_feature_class: "));
}

TEST_F(CommandTest, ResultsGoToAFileAndANameInTheSessionNamesItsLatest) {
    // Both commands name the same file. The second must add its result after the first one's and
    // not replace the file, so two results are expected, in the order of the calls.
    const Outcome copied = Shell("kessaline GPExplode parts.shp points.shp --result=calls.rlt && "
                                 "kessaline GetCount points.shp --result=calls.rlt");
    ASSERT_EQ(copied.status, 0) << copied.err;
    const json results = json::parse(ReadFile("calls.rlt"))["results"];
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["name"], "MultipartToSinglepart");
    EXPECT_EQ(results[0]["class"], "GPExplode");
    EXPECT_EQ(results[0]["ok"], true);
    EXPECT_EQ(results[0]["parameters"][0]["name"], "in_features");
    EXPECT_EQ(results[0]["parameters"][1]["direction"], "output");
    EXPECT_EQ(results[1]["name"], "GetCount");
    // In a session, the tool's name names its latest result, which a packaging tool takes.
    const Outcome packaged = Script("MultipartToSinglepart parts.shp in_memory/points\n"
                                    "MultipartToSinglepart parts.shp more.shp\n"
                                    "ConsolidateResult MultipartToSinglepart gathered\n");
    EXPECT_EQ(packaged.status, 0) << packaged.err;
    // Two calls of the tool came before. Finding more.shp shows that the name stood for the second
    // call, not the one that wrote to memory.
    EXPECT_THAT(ReadFile("gathered/results.tbx"), HasSubstr("more.shp"));
}

TEST_F(CommandTest, AResultsFileThatCannotBeWrittenRefusesTheCallBeforeItWritesAnything) {
    // This file has the right ending but the wrong content, so the refusal must come from reading
    // it, not from its name.
    ReplaceFile("notes.rlt", "not a results file");
    const std::pair<StringView, StringView> cases[] = {
        {"--result=missing/r.rlt", "there is no folder missing"},
        {"--result=notes.rlt", "notes.rlt is no results file"},
        {"--result=r.txt", "--result=r.txt names no results file: a results file's name ends in .rlt"},
        {"--result", "--result needs the results file"},
    };
    for (const auto& [option, said] : cases) {
        SCOPED_TRACE(option);
        // With --json the failure is told on standard output, which is why the words are looked
        // for in out and not in err.
        const Outcome call = Shell(Format("kessaline GPExplode parts.shp points.shp {} --json", option));
        EXPECT_EQ(call.status, 2);
        EXPECT_THAT(call.out, AllOf(HasSubstr("\"ok\":false"), HasSubstr(said)));
        EXPECT_FALSE(std::filesystem::exists("points.shp"));
        // In a script the option stands on the second line, and there too points.shp must not
        // appear.
        EXPECT_EQ(Script(Format("GetCount parts.shp\nGPExplode parts.shp points.shp {}\n", option)).status, 2);
        EXPECT_FALSE(std::filesystem::exists("points.shp"));
    }
    // The file that was refused keeps its content. The same call with a usable name then succeeds,
    // which shows that the option alone caused the refusals.
    EXPECT_EQ(ReadFile("notes.rlt"), "not a results file");
    EXPECT_EQ(Shell("kessaline GPExplode parts.shp points.shp --result=r.rlt").status, 0);
}

TEST_F(CommandTest, ABrokenScriptChangesNothing) {
    for (StringView broken :
         {"GetCount 'open", "GetCuont x", "GetCount --rows=x", "GetCount x --env=no=1", "GetCount --x"}) {
        SCOPED_TRACE(broken);
        // The broken line is the third, after a sound call and an empty line, which counts too.
        // That points.shp is missing afterwards shows that the whole script is checked before its
        // first call runs.
        const Outcome outcome = Script(Format("GPExplode parts.shp points.shp\n\n{}\n", broken));
        EXPECT_EQ(outcome.status, 2);
        EXPECT_THAT(outcome.err, StartsWith("ERROR: line 3: "));
        EXPECT_FALSE(std::filesystem::exists("points.shp"));
    }
}

TEST_F(CommandTest, AScriptSaysThatItTakesATildeAsItStands) {
    const Outcome outcome = Script("GetCount ~/parts.shp\n");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_THAT(outcome.err, StartsWith("WARNING: line 1: ~/parts.shp is taken as it stands, a folder named ~ in the "
                                        "current one, as a script expands nothing: give the whole path.\n"));
}

TEST_F(CommandTest, JsonIsOneLineForEachCallFailedOrNot) {
    // The byte \xFF is not valid UTF-8, and json::parse refuses text that is not. The parse of the
    // second line therefore also proves that the name was made printable before it was written.
    const StringArray lines = Split(Script("GPGetCount parts.shp\nGetCount \xFF.shp", "--json").out, '\n');
    // Two calls give three pieces, as the line break after the last object leaves an empty one
    // behind it.
    ASSERT_EQ(lines.size(), 3);
    const json counted = json::parse(lines[0]), failed = json::parse(lines[1]);
    EXPECT_EQ(counted["tool"], "GetCount");
    EXPECT_EQ(counted["ok"], true);
    EXPECT_EQ(counted["outputs"], json({{"row_count", "2"}}));
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["outputs"], json::object());
    EXPECT_EQ(failed["messages"][0]["type"], "error");
    EXPECT_EQ(failed["messages"][0]["id"], 732);
    EXPECT_EQ(failed["messages"][0]["parameter"], "in_rows");

    // Even a call with an unknown tool and an unknown option must answer in JSON, or a program
    // that reads the output would fail while parsing it.
    EXPECT_EQ(json::parse(Shell("kessaline Nothing --bad --json").out)["ok"], false);
}

TEST_F(CommandTest, ListAndHelpDescribeTheTools) {
    EXPECT_THAT(
        Shell("kessaline list 'to single'").out,
        AllOf(StartsWith("Data Management\n"), HasSubstr("Multipart To Singlepart"), Not(HasSubstr("Get Count"))));
    EXPECT_EQ(
        json::parse(Shell("kessaline list GPGetCount --json").out),
        R"([{"name": "GetCount", "class": "GPGetCount", "title": "Get Count", "toolbox": "Data Management"}])"_json);

    const String help = Shell("kessaline help addfield").out;
    EXPECT_THAT(help, AllOf(HasSubstr("[field_length]"), HasSubstr("TEXT | FLOAT"), HasSubstr("default: NULLABLE")));
    // The page can be asked for in three ways, and all must give the same text.
    EXPECT_EQ(Shell("kessaline AddField --help").out, help);
    EXPECT_EQ(Shell("kessaline AddField -h").out, help);
    EXPECT_EQ(Shell("kessaline -h").out, Shell("kessaline --help").out);
    EXPECT_THAT(Shell("kessaline --version").out, testing::MatchesRegex("kessaline [0-9]+\\.[0-9]+\\.[0-9]+\n"));
    const json parameters = json::parse(Shell("kessaline help GetCount --json").out)["parameters"];
    EXPECT_EQ(parameters[1]["name"], "row_count");
    EXPECT_EQ(parameters[1]["derived"], true);
}

TEST_F(CommandTest, HelpSaysWhereADefaultFollowsOtherValuesAndShowsTheToolsExamples) {
    // The height's plain default of 200 applies only where the ratio is not kept, so the page
    // tells the rule in place of the number. The JSON form carries both, the number in default and
    // the rule in default_from.
    const String graph = Shell("kessaline help SaveGraph").out;
    EXPECT_THAT(graph, HasSubstr("default: where the aspect ratio is kept, the width times the graph's height"));
    EXPECT_THAT(graph, Not(HasSubstr("default: 200")));
    const json height = json::parse(Shell("kessaline help SaveGraph --json").out)["parameters"][4];
    EXPECT_EQ(height["default"], "200");
    EXPECT_THAT(height["default_from"].get<String>(), HasSubstr("the graph's height over its width"));
    EXPECT_THAT(Shell("kessaline help buffer").out,
                HasSubstr("\nExamples:\n  The land within 100 metres of the river.\n      kessaline Buffer "));

    const StringView text = "# The file's own words.\n\n# A copy,\n# then its count.\nCopyFeatures a.shp b.shp \\\n"
                            "    --overwrite\nGetCount b.shp\n\n# Another tool.\nGetCountX c.shp\n\n\n# Once more.\n"
                            "getcount d.shp\n";
    // The opening comment is set off by an empty line and belongs to no example. The lines of a
    // comment are joined by a space, and a command keeps its continued lines. An example counts if
    // one of its commands calls the tool: the first begins with CopyFeatures but goes on to
    // GetCount. GetCountX is another tool, while getcount matches, as case is ignored.
    const std::vector<ToolExample> examples = ExamplesOf("GetCount", text);
    ASSERT_EQ(examples.size(), 2);
    EXPECT_EQ(examples[0].comment, "A copy, then its count.");
    EXPECT_THAT(examples[0].commands,
                testing::ElementsAre("CopyFeatures a.shp b.shp \\\n    --overwrite", "GetCount b.shp"));
    EXPECT_THAT(examples[1].commands, testing::ElementsAre("getcount d.shp"));
}

TEST_F(CommandTest, TheRunnersPageDescribesEverySettingThatItTakes) {
    const String page = ReadFile(Format("{}/../docs/runner.md", KESSALINE_SCRIPTS));
    const size_t start = page.find("## Environment");
    ASSERT_NE(start, String::npos);
    // The section ends at the next heading of the same level. If it is the last one, find returns
    // npos, and the length computed from it is still larger than what remains, so substr takes
    // everything up to the end.
    const String section = page.substr(start, page.find("\n## ", start + 1) - start);
    for (const String& name : Environment::Names())
        EXPECT_THAT(section, HasSubstr(Format("`{}`", name)));
}

TEST_F(CommandTest, AGeodatabaseServerStartsInOneCommandAndTheConnectionFileReachesIt) {
    // Run by root, the server runs as the account postgres, or as nobody on a machine that has no postgres.
    const bool root = geteuid() == 0;
    const bool postgres = getpwnam("postgres") != nullptr;
    // Each setting is put in front of the command as a shell assignment, hence the space at its
    // end; the empty one leaves the choice of account to the script. why is the text that must
    // follow the account's name.
    const struct {
        String setting, account, why;
    } c_cases[] = {{"", postgres ? "postgres" : "nobody", postgres ? "." : ": there is no account postgres."},
                   {"GEODATABASE_SERVER_ACCOUNT=no_such_account ", "nobody", ": there is no account no_such_account."}};
    for (const auto& [setting, account, why] : c_cases) {
        SCOPED_TRACE(setting);
        // The path of a socket must be short.
        const TemporaryDirectory folder{"/tmp"};
        // The account that runs the server must reach its folder.
        std::filesystem::permissions(folder.Path(), std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
        const String server = (folder.Path() / "server").string();
        // It listens on localhost too, where another server may have taken the usual port.
        const String port = std::to_string(20000 + getpid() % 20000);
        const String start = Format("{}'{}/geodatabase-server' '{}' city {}", setting, KESSALINE_SCRIPTS, server, port);
        const Outcome started = Shell(start);
        ASSERT_EQ(started.status, 0) << started.err;
        if (root) {
            EXPECT_THAT(started.out, HasSubstr("Run by root, the server runs as the account " + account + why));
        }
        const auto stop = [&] { Shell(Format("'{}/geodatabase-server' --stop '{}'", KESSALINE_SCRIPTS, server)); };
        // Stopped whatever happens below.
        const struct Stopping {
            std::function<void()> stop;
            ~Stopping() { stop(); }
        } stopping{stop};
        // Starting the server also writes a connection file, named after the database, into the
        // current folder. The commands below reach the database through it.
        EXPECT_THAT(ReadFile("city.brv"),
                    AllOf(HasSubstr(Format("SERVER={},{}\n", server, port)), HasSubstr("DATABASE=city\n")));
        // Again, it finds the server running and the database made, and keeps the account that made it.
        const Outcome again = Shell(start);
        EXPECT_EQ(again.status, 0) << again.err;
        if (root) {
            EXPECT_THAT(again.out, HasSubstr(Format("runs as the account {}, which made it.", account)));
        }
        EXPECT_EQ(Shell("kessaline CopyFeatures parts.shp city.brv/parts").status, 0);
        EXPECT_EQ(Shell("kessaline GetCount city.brv/parts").out, "row_count = 2\n");
        // The users of the database log in with their passwords, over the socket and over localhost.
        ASSERT_EQ(Shell("ANN_PASSWORD=s3cret kessaline CreateDatabaseUser city.brv DATABASE_USER ann env:ANN_PASSWORD")
                      .status,
                  0);
        // A host that is the path of a folder means the socket in it, while localhost goes over
        // TCP. So the two files lead the same user to the same database by different ways, and the
        // table written through one is counted through the other.
        for (const String& host : {server, String("localhost")})
            ReplaceFile(host == server ? "ann.brv" : "ann_tcp.brv",
                        Format("SERVER={},{}\nDATABASE=city\nUSER=ann\n", host, port));
        EXPECT_EQ(Shell("PGPASSWORD=s3cret kessaline CopyFeatures parts.shp ann.brv/parts").err, "");
        EXPECT_EQ(Shell("PGPASSWORD=s3cret kessaline GetCount ann_tcp.brv/parts").out, "row_count = 2\n");
        EXPECT_THAT(Shell("PGPASSWORD=wrong kessaline GetCount ann.brv/parts").err,
                    HasSubstr("refused the login of the role ann: the password is wrong. Check the password in "
                              "PGPASSWORD."));
        stop();
        // The connection file is still there, so this call can fail only because the server no
        // longer answers.
        EXPECT_NE(Shell("kessaline GetCount city.brv/parts").status, 0);
    }
}

TEST_F(CommandTest, AGeodatabaseServerWhoseAccountIsGoneIsStoppedAllTheSame) {
    if (geteuid() != 0)
        GTEST_SKIP() << "Only root makes and removes the account that runs the server.";
    const TemporaryDirectory folder{"/tmp"};
    std::filesystem::permissions(folder.Path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    // The process number in the account's name keeps it from clashing with one made by another
    // test program at the same time.
    const String server = (folder.Path() / "server").string(), account = Format("kes{}", getpid());
    ASSERT_EQ(Shell(Format("useradd -M -r -s /usr/sbin/nologin {}", account)).status, 0);
    // The account goes, and a server that was not stopped with it.
    const struct Removing {
        String account, pidFile;
        ~Removing() {
            Shell(
                Format("userdel -f {0} 2>/dev/null; [ -e '{1}' ] && kill -INT \"$(head -1 '{1}')\"", account, pidFile));
        }
    } removing{account, (folder.Path() / "server/data/postmaster.pid").string()};
    const String script = Format("'{}/geodatabase-server'", KESSALINE_SCRIPTS);
    ASSERT_EQ(Shell(Format("GEODATABASE_SERVER_ACCOUNT={} {} '{}' town {}", account, script, server,
                           20000 + (getpid() + 1) % 20000))
                  .status,
              0);
    // The account is removed while its server still runs. From here on its processes and files
    // carry a user number that has no name, and --stop must manage without looking the name up.
    Shell(Format("userdel -f {}", account));
    const Outcome stopped = Shell(Format("{} --stop '{}'", script, server));
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "server/data/postmaster.pid"));
}

TEST_F(CommandTest, AFailedRunAndALostResultAreStatusOne) {
    // Nothing can be created under /proc, and every write to /dev/full fails for lack of space.
    // Both calls are well formed, so they end with 1 and not with 2. The second shows that a count
    // which never reached its reader is not taken for success.
    EXPECT_EQ(Shell("kessaline GPExplode parts.shp /proc/points.shp").status, 1);
    EXPECT_EQ(Shell("kessaline GetCount parts.shp >/dev/full").status, 1);
}

TEST_F(CommandTest, AFailureOfAnotherLibraryIsToldInOurWordsAndFailsTheRun) {
    // A link that leads to itself, in a folder that tools walk, which pass over it, and on the path of a results file.
    std::filesystem::create_directory("walked");
    // The target is read relative to the link's own folder, so walked/loop leads to itself, and
    // opening it fails with too many levels of symbolic links.
    std::filesystem::create_symlink("loop", "walked/loop");
    const Outcome walked = Shell("kessaline CreateFileGDB . c.gdb && kessaline CreateRasterCatalog c.gdb cat && "
                                 "kessaline WorkspaceToRasterCatalog walked c.gdb/cat INCLUDE_SUBDIRECTORIES && "
                                 "kessaline BatchBuildPyramidsAndCalculateStatistics walked");
    EXPECT_EQ(walked.status, 0) << walked.err;

    // The same link now lies on the path of a file that the command must use, so passing over it
    // is no choice. The message names the path and the cause but leaves out the library's wording,
    // which the call with KESSALINE_DEBUG set brings back.
    const Outcome result = Shell("kessaline GetCount parts.shp --result=walked/loop/r.rlt");
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, AllOf(HasSubstr("ERROR 088003: Kessaline failed: walked/loop/r.rlt cannot be used (Too "
                                            "many levels of symbolic links)."),
                                  Not(HasSubstr("filesystem error"))));
    // The library's own words are for developers.
    EXPECT_THAT(Shell("KESSALINE_DEBUG=1 kessaline GetCount parts.shp --result=walked/loop/r.rlt").err,
                HasSubstr("filesystem error"));
}

TEST_F(CommandTest, WantOfMemoryAtAnyPointOfACopyIsAnErrorWithANumber) {
    // A cell of 20 MB, copied under limits that fail it while it is read, copied, or written, or while a thread starts.
    ReplaceFile("long.csv", "id,txt\n1," + String(20 << 20, 'x') + "\n2,b\n");
    for (int megabytes = 150; megabytes <= 300; megabytes += 10) {
        // ulimit -v counts in kB, hence the factor of 1024. The status is saved before rm, whose
        // own would otherwise be returned, and the output is removed so that the next round does
        // not find it in its way.
        const Outcome copied = Shell(Format(
            "ulimit -v {}; kessaline CopyRows long.csv out.gpkg/t; s=$?; rm -rf out.gpkg; exit $s", megabytes * 1024));
        // Which limits are enough depends on the machine, so success is accepted at each of them.
        // What is fixed is how a failure looks: status 1 and the number for want of memory.
        if (copied.status != 0) {
            EXPECT_EQ(copied.status, 1) << megabytes << " MB";
            EXPECT_THAT(copied.err, StartsWith("ERROR 000426: ")) << megabytes << " MB";
        }
    }
}

/// Whether a run succeeded or ended as one that memory cannot carry must: 1, and every error it tells is 000426.
testing::AssertionResult DoneOrFailedForMemoryAlone(const Outcome& outcome) {
    if (outcome.status == 0)
        return testing::AssertionSuccess();
    bool told = false;
    for (StringView line : Split(outcome.err, '\n')) {
        if (!line.starts_with("ERROR") && !line.starts_with("journal") && !line.starts_with("changed"))
            continue;
        if (!line.starts_with("ERROR 000426: "))
            return testing::AssertionFailure() << "status " << outcome.status << ": " << outcome.err;
        told = true;
    }
    if (outcome.status != 1 || !told)
        return testing::AssertionFailure() << "status " << outcome.status << ": " << outcome.err;
    return testing::AssertionSuccess();
}

TEST_F(CommandTest, AnEditOfAGeoPackageThatMemoryStopsIsAnErrorWithANumberAndLeavesItAsItWas) {
    // Under the higher limits the edit fails while it writes its journal, or while the thread that writes it starts,
    // and the rollback that follows must reach the file whole; under the lowest, the tools cannot even be loaded.
    Grid rows;
    for (int i = 0; i < 3000; ++i)
        rows.push_back({Format("POLYGON (({0} 0, {0} 1, {1} 1, {0} 0))", i, i + 1), String(200, 'x')});
    MakeFeatures("kept.gpkg/lakes", "name TEXT", rows);
    for (int megabytes = 110; megabytes >= 56; megabytes -= 2) {
        // The inner parentheses confine the limit to the tool, so that cp, test and cmp work
        // without it. A journal left behind is told in any case, but a changed file only after a
        // failure, since a successful edit is meant to change it. cmp compares byte by byte, so
        // even a harmless rewrite by the rollback would be noticed.
        const Outcome edited = Shell(
            Format("cp kept.gpkg e.gpkg; (ulimit -v {}; exec kessaline AddField e.gpkg/lakes note TEXT >/dev/null); "
                   "s=$?; test -e e.gpkg-journal && echo journal >&2; "
                   "[ $s -ne 0 ] && ! cmp -s kept.gpkg e.gpkg && echo changed >&2; exit $s",
                   megabytes * 1024));
        EXPECT_TRUE(DoneOrFailedForMemoryAlone(edited)) << megabytes << " MB";
    }
}

TEST_F(CommandTest, MemoryThatRunsShortWhileTheLibrariesLoadOrASystemIsReadIsSaidAsSuch) {
    // Loading the tools, the coordinate library or the geometry library, and reading the input's system: each fails
    // under some of these limits, and none of them is a fault of the installation or of the system's text. Below
    // 56 MB the system's loader cannot map the libraries that the runner is linked with.
    Grid rows;
    for (int i = 0; i < 200; ++i)
        rows.push_back({Format("POLYGON (({0} 0, {0} 1, {1} 1, {0} 0))", 400000 + i, 400001 + i), "x"});
    MakeFeatures("in.gpkg/parts", "name TEXT", rows);
    for (int megabytes = 250; megabytes >= 56; megabytes -= 6) {
        // The output is removed after each round, or a run that succeeded would make the next one
        // fail for a reason other than memory.
        const Outcome projected = Shell(Format("ulimit -v {}; kessaline Project in.gpkg/parts out.gpkg/merc EPSG:3857; "
                                               "s=$?; rm -rf out.gpkg; exit $s",
                                               megabytes * 1024));
        EXPECT_TRUE(DoneOrFailedForMemoryAlone(projected)) << megabytes << " MB";
    }
}

TEST_F(CommandTest, MemoryThatRunsShortAsTheLibrariesMakeTheirObjectsIsSaidAsSuch) {
    // Below some limit the system's loader cannot map the libraries, which it says in its own words before any of ours
    // runs. Just above it the libraries' own objects, made as they load, find no memory, nor the C++ library room for
    // the refusal that it would throw: that edge is found, the megabyte above it tried every 8 kB, and on to 64 MB
    // every megabyte.
    const auto counted = [](int64_t kilobytes) {
        return Shell(Format("ulimit -v {}; exec kessaline GetCount parts.shp", kilobytes));
    };
    const auto refusedByTheLoader = [&](int64_t kilobytes) {
        const Outcome outcome = counted(kilobytes);
        return EndedByTheLoader(outcome.status, outcome.err);
    };
    // The two ends of the search: mapped is a limit under which the libraries could be mapped,
    // refused one under which they could not. Both are tried first, as the halving below would
    // find nothing if either were wrong.
    int64_t mapped = 64 * 1024, refused = 16 * 1024;
    ASSERT_FALSE(refusedByTheLoader(mapped));
    ASSERT_TRUE(refusedByTheLoader(refused));
    // Each round moves one end to the middle, so the edge stays between the two. The distance of
    // 49152 kB is down to 6 after 13 rounds, which ends the loop; trying every step of 8 kB would
    // take thousands of runs.
    while (mapped - refused > 8) {
        const int64_t between = (mapped + refused) / 2;
        (refusedByTheLoader(between) ? refused : mapped) = between;
    }
    // Up to one megabyte above the first value the step is 8 kB, which makes 128 runs; from there
    // to 64 MB it is a megabyte.
    for (int64_t kilobytes = mapped; kilobytes <= 64 * 1024; kilobytes += kilobytes < mapped + 1024 ? 8 : 1024) {
        const Outcome outcome = counted(kilobytes);
        EXPECT_TRUE(EndedByTheLoader(outcome.status, outcome.err) || DoneOrFailedForMemoryAlone(outcome))
            << kilobytes << " kB: status " << outcome.status << ": " << outcome.err;
    }
}

TEST_F(CommandTest, RastersThatMemoryStopsAreAllPutInPlaceOrNoneEvenByALaterRun) {
    ASSERT_EQ(Shell("kessaline CreateRandomRaster . land.tif 'INTEGER 1 6' '500000 5760000 501000 5761000' 10 "
                    "--env=randomGenerator=7")
                  .status,
              0);
    for (int megabytes = 380; megabytes >= 320; megabytes -= 4) {
        // mkdir gives each round an empty folder, so the tiles counted below can come only from
        // this round.
        const Outcome split =
            Shell(Format("rm -rf tiles; mkdir tiles; (ulimit -v {}; exec kessaline SplitRaster land.tif "
                         "tiles land_ SIZE_OF_TILE TIFF NEAREST '#' '50 50' 5 "
                         ">/dev/null)",
                         megabytes * 1024));
        EXPECT_TRUE(DoneOrFailedForMemoryAlone(split)) << megabytes << " MB";
        // The second tool writes into the same folder without a limit. If the stopped run had left
        // work half done, this one could bring some of its tiles into place, so they are counted
        // only after it.
        ASSERT_EQ(Shell("kessaline CreateRandomRaster tiles other.tif 'INTEGER 1 6' '500000 5760000 501000 5761000' 10")
                      .status,
                  0);
        // The raster is 100 cells wide and high. Tiles of 50 cells that overlap by 5 start at 0,
        // 45 and 90, which is three each way and nine in all. Any count between 0 and 9 would be a
        // split put in place by halves.
        EXPECT_EQ(Shell("ls tiles | grep -c '^land_.*TIF$'").out, split.status == 0 ? "9\n" : "0\n")
            << megabytes << " MB";
    }
}

TEST_F(CommandTest, AFileThatMayGrowNoLargerIsAnErrorNamingIt) {
    String rows = "id,txt\n";
    for (int i = 0; i < 20000; ++i)
        rows += Format("{},some text to fill the file\n", i);
    ReplaceFile("rows.csv", rows);
    for (StringView output : {"out.gpkg/t", "out.dbf", "out.csv"}) {
        // The rows come to more than 580 kB, far beyond 64 blocks. Writing past this limit also
        // raises SIGXFSZ, which ends a process by default, so status 1 with a message shows that
        // the command outlives the signal and reports the failed write.
        const Outcome copied = Shell(Format("ulimit -f 64; kessaline CopyRows rows.csv {}", output));
        EXPECT_EQ(copied.status, 1) << output;
        // What cannot grow is the file and not the table in it: out.gpkg/t is cut at the slash to
        // out.gpkg. The other names have no slash, so find returns npos and they stay whole.
        EXPECT_THAT(copied.err, AllOf(StartsWith("ERROR 000224: "),
                                      HasSubstr(Format("{} cannot grow: ", output.substr(0, output.find('/'))))))
            << output;
    }
}

TEST_F(CommandTest, DataThatAnotherProgramHoldsLockedFailsTheRunOnceItIsWaitedFor) {
    MakeFeatures("held.gpkg/lakes", "name TEXT", {{"POINT (1 2)", "a"}});
    // The lock must outlast the tool's own wait, or the tool would get its turn and succeed. The
    // 30 seconds more leave room for a slow start. The test therefore takes at least as long as
    // that wait.
    const GpkgHeldExclusively held("held.gpkg", std::chrono::seconds(c_lockWaitSeconds + 30));
    const Outcome refused = Shell("kessaline CalculateField held.gpkg/lakes name 1");
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("ERROR 000464"));
}

TEST_F(CommandTest, ASignalCancelsTheRest) {
    // The results overfill the pipe, so the script cannot end before the signal comes.
    String script;
    for (int i = 0; i < 2000; ++i)
        script += "GetCount parts.shp\n";
    ReplaceFile("script", script + "GPExplode parts.shp points.shp");
    ASSERT_EQ(Shell("mkfifo results").status, 0);
    for (StringView signal : {"INT", "TERM"}) {
        // Opening a pipe waits for its other end, so exec <results lets the command begin, and
        // read returns once a first result proves that it is at work. Only then is the signal
        // sent. cat empties the pipe, without which the command could stay blocked in a write, and
        // wait fetches its status. A shell without job control starts background commands with
        // SIGINT ignored, so the command must take it up itself.
        const Outcome outcome = Shell(Format(
            "kessaline run script --json >results & exec <results; read first; kill -{} $!; cat; wait $!", signal));
        // The status is the same for both signals, although a shell would report 143 for a process
        // that SIGTERM had ended.
        EXPECT_EQ(outcome.status, 130);
        EXPECT_THAT(outcome.err, HasSubstr("cancelled"));
        EXPECT_FALSE(std::filesystem::exists("points.shp"));
    }
}

TEST_F(CommandTest, ProgressIsDrawnOnlyOnATerminal) {
    const String command = "kessaline GPExplode parts.shp in_memory/points";
    // script runs the command on a terminal of its own making and passes on what is drawn there.
    // With --quiet nothing may be drawn even so, and without a terminal no carriage return may
    // reach standard error.
    EXPECT_THAT(Shell(Format("script -qec '{}' /dev/null", command)).out, HasSubstr("%"));
    EXPECT_THAT(Shell(Format("script -qec '{} --quiet' /dev/null", command)).out, Not(HasSubstr("%")));
    EXPECT_THAT(Shell(command).err, Not(HasSubstr("\r")));
}

/// Files named like libraries that the command and its own libraries take from the system, which a loader that looked
/// in the current folder would try to load, and fail on.
void PlantLibraryNames() {
    for (StringView name : {"libstdc++.so.6", "libtbbmalloc.so.2", "libsqlite3.so.0", "libgdal.so.32"})
        ReplaceFile(String(name), "not a library");
}

TEST_F(CommandTest, NoLibraryIsLookedForInTheCurrentFolder) {
    PlantLibraryNames();
    EXPECT_EQ(Shell("kessaline GetCount parts.shp").out, "row_count = 2\n");
}

TEST_F(CommandTest, ARunLoadsTheHeavyLibrariesOnlyWhereItsWorkNeedsThem) {
    // What the command writes, then the libraries that the loader names while it runs.
    const auto librariesLoadedBy = [](StringView command) {
        // The loader writes its report to loaded. followed by the process number, hence the
        // pattern. The files are removed at once, so that one call's libraries are not counted for
        // the next.
        return Shell(Format("LD_DEBUG=files LD_DEBUG_OUTPUT=loaded {}; cat loaded.*; rm -f loaded.*", command)).out;
    };
    MakeFeatures("places.gpkg/places", "id LONG", {{"POINT (1 1)", 1}, {"POINT (2 2)", 2}});
    const String compacted = librariesLoadedBy("kessaline --quiet Compact places.gpkg");
    EXPECT_THAT(compacted, HasSubstr("libkessaline.so"));
    // Most names end with the dot that follows them in a file name, which keeps them from matching
    // a library whose name merely starts alike.
    for (StringView library : {"libpq.", "libcurl", "libproj.", "libgeos", "libzip.", "libcrypto.", "libgdal.",
                               "libtiff.", "libgeotiff.", "libicui18n.", "libGeographicLib."})
        EXPECT_THAT(compacted, Not(HasSubstr(library)));
    // Its parameters offer the time zones.
    EXPECT_THAT(librariesLoadedBy("kessaline help ConvertTimeZone"),
                AllOf(HasSubstr("libkessaline_calendar_library.so"), HasSubstr("libicui18n.")));

    const String projected = librariesLoadedBy("kessaline --quiet Project parts.shp moved.shp EPSG:4326");
    EXPECT_THAT(projected, AllOf(HasSubstr("libkessaline_coordinate_library.so"), HasSubstr("libproj.")));
    EXPECT_EQ(Shell("kessaline GetCount moved.shp").out, "row_count = 2\n");
    EXPECT_THAT(projected, Not(HasSubstr("libGeographicLib.")));
    // A place in a grid's notation.
    MakeTable("places.dbf", "x DOUBLE, y DOUBLE", {{8.5, 47.4}});
    EXPECT_THAT(librariesLoadedBy("kessaline --quiet ConvertCoordinateNotation places.dbf noted.shp x y DD_2 MGRS"),
                AllOf(HasSubstr("libkessaline_geodesy_library.so"), HasSubstr("libGeographicLib.")));
    EXPECT_EQ(Shell("kessaline GetCount noted.shp").out, "row_count = 1\n");

    // The coordinate system of a table or a mosaic dataset is read only by a run that asks something of it.
    ASSERT_EQ(Shell("kessaline --quiet Project parts.shp utm.gpkg/parts EPSG:32633 && "
                    "kessaline --quiet CreateMosaicDataset utm.gpkg cat EPSG:32633")
                  .status,
              0);
    for (StringView command : {"kessaline GetCount utm.gpkg/parts",
                               "kessaline --quiet RepairMosaicDatasetPaths utm.gpkg/cat '/data/old /data/new'"}) {
        // libkessaline.so is asked for in the same breath: it proves that the loader's report was
        // really gathered, without which the absence of libproj would mean nothing.
        const String loaded = librariesLoadedBy(command);
        EXPECT_THAT(loaded, AllOf(HasSubstr("libkessaline.so"), Not(HasSubstr("libproj.")))) << command;
    }
    EXPECT_THAT(librariesLoadedBy("kessaline --quiet Project utm.gpkg/parts back.shp EPSG:4326"),
                HasSubstr("libproj."));
    EXPECT_EQ(Shell("kessaline GetCount back.shp").out, "row_count = 2\n");
    // So is that of a table that another program wrote, which names its system by code and definition alone.
    ASSERT_EQ(Shell("ogr2ogr -a_srs EPSG:32633 others.gpkg parts.shp").status, 0);
    const String counted = librariesLoadedBy("kessaline GetCount others.gpkg/parts");
    EXPECT_THAT(counted, AllOf(HasSubstr("row_count = 2"), Not(HasSubstr("libproj."))));
    EXPECT_THAT(librariesLoadedBy("kessaline --quiet Project others.gpkg/parts others.shp EPSG:4326"),
                HasSubstr("libproj."));
    EXPECT_EQ(Shell("kessaline GetCount others.shp").out, "row_count = 2\n");
    // And that of a shapefile, in its .prj.
    ASSERT_TRUE(std::filesystem::exists("others.prj"));
    EXPECT_THAT(librariesLoadedBy("kessaline GetCount others.shp"),
                AllOf(HasSubstr("row_count = 2"), Not(HasSubstr("libproj."))));
}

TEST_F(CommandTest, ARasterLibraryThatCannotLoadIsReportedByTheRunThatNeedsIt) {
    // The removal is made in an installed copy, so the build that the other tests run stays whole.
    ASSERT_EQ(Shell(Format("cmake --install '{}' --prefix installed >/dev/null && "
                           "rm installed/lib/kessaline/libkessaline_gdal_formats.so",
                           c_buildFolder.string()))
                  .status,
              0);
    Run("CreateRasterDataset", {".", "grid.tif", "10", "8_BIT_UNSIGNED", "#", "1"});
    const Outcome copied = Shell("installed/bin/kessaline --quiet CopyRaster grid.tif copy.tif");
    EXPECT_NE(copied.status, 0);
    EXPECT_THAT(copied.err, AllOf(StartsWith("ERROR"), HasSubstr("Install Kessaline again.")));
    EXPECT_FALSE(std::filesystem::exists("copy.tif"));
    // The same damaged copy still counts rows, as this call does not need the library that was
    // removed.
    EXPECT_EQ(Shell("installed/bin/kessaline GetCount parts.shp").out, "row_count = 2\n");
}

TEST_F(CommandTest, AnInstalledCommandUsesAndRegistersItsOwnLibrary) {
    // The tree is renamed after it is installed, so a path fixed at installation would lead
    // nowhere. The command must find its library from where it really stands, here even through a
    // link in another folder.
    ASSERT_EQ(Shell(Format("cmake --install '{}' --prefix first && mv first moved", c_buildFolder.string())).status, 0);
    PlantLibraryNames();
    EXPECT_EQ(Shell("ln -s moved/bin/kessaline link && ./link GetCount parts.shp").out, "row_count = 2\n");

    const String key = "CLSID\\{FC5F2232-E45F-4DAF-ADB2-8C547CCF3420}\\InprocServer32";
    ASSERT_EQ(Shell("./link register").status, 0);
    // The registered path must name the moved tree, neither the folder first nor the link by which
    // the command was called.
    EXPECT_THAT(Settings::Read(Settings::Root::Classes).Value(key).ToText(),
                testing::EndsWith("/moved/lib/kessaline/libkessaline.so"));
    ASSERT_EQ(Shell("./link unregister").status, 0);
    EXPECT_FALSE(Settings::Read(Settings::Root::Classes).HasKey(key));
}

}  // namespace
}  // namespace kessaline
