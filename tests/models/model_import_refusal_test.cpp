// `scenetool import` on hostile or broken models and on bad arguments: exit 1
// (model) or 2 (arguments), one clear line, and nothing written.
#include "tests/models/model_test_support.h"

#include <sys/stat.h>

#include "tools/model/import_guard.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

namespace {

std::string le32(std::uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

struct Hostile {
    const char* name; // file name (its extension picks the reader)
    std::string bytes;
};

std::vector<Hostile> hostileModels() {
    std::string stl(80, ' ');
    stl += le32(0xFFFFFFFFu) + std::string(50, '\0'); // a binary STL claiming 4 billion triangles
    std::string cutPly = "ply\nformat binary_little_endian 1.0\nelement vertex 1000\n"
                         "property float x\nproperty float y\nproperty float z\n"
                         "element face 1000\nproperty list uchar int vertex_indices\nend_header\n";
    cutPly += std::string(100 * 12, '\x01'); // 100 of the 1000 vertices, no faces
    const std::string absurdPly =
        "ply\nformat binary_little_endian 1.0\nelement vertex 2147483647\n"
        "property float x\nproperty float y\nproperty float z\n"
        "element face 2147483647\n"
        "property list uchar int vertex_indices\nend_header\n" +
        std::string(64, '\0');
    // glTF whose one triangle names vertex 7 of a 3-vertex buffer.
    const std::string gltfOutOfRange = R"({"asset":{"version":"2.0"},"scene":0,
 "scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],
 "meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],
 "buffers":[{"byteLength":42,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAAABAAcA"}],
 "bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":6}],
 "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},
              {"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"}]})";
    std::string cutGlb = "glTF" + le32(2) + le32(4000) + le32(3000) + "JSON" + "{\"asset\":";
    return {
        {"absurd.stl", stl},
        {"cut.ply", cutPly},
        // Declares more than the file holds: refused before the library
        // would allocate what it says, in every build.
        {"absurd.ply", absurdPly},
        {"forged.off", "OFF\n999999999 999999999 0\n0 0 0\n"},
        {"outofrange.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99\n"},
        {"outofrange.gltf", gltfOutOfRange},
        {"cut.glb", cutGlb},
        {"noise.glb", std::string(4096, '\x7f')},
        {"lines.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2\nl 2 3\n"},
        {"flat.obj", "v 0 0 0\nv 1 1 1\nv 2 2 2\nf 1 2 3\n"},
        {"empty.obj", ""},
    };
}

TEST(ModelImportRefusal, HostileModelsGiveOneLineAndWriteNothing) {
    for (const Hostile& h : hostileModels()) {
        const std::string dir = freshDir("hostile");
        const std::string model = dir + "/" + h.name;
        writeText(model, h.bytes);
        const ToolRun run = scenetool({"import", model});
        EXPECT_EQ(run.status, 1) << h.name << ": " << run.err;
        const std::vector<std::string> lines = run.lines();
        ASSERT_EQ(lines.size(), 1u) << h.name << ": " << run.err;
        EXPECT_EQ(lines[0].rfind("scenetool: " + model + ": ", 0), 0u) << lines[0];
        EXPECT_GT(lines[0].size(), ("scenetool: " + model + ": ").size()) << "a reason is given";
        EXPECT_EQ(folderEntries(dir), std::vector<std::string>{h.name})
            << h.name << ": no scene folder and no staging folder left";
    }
}

TEST(ModelImportRefusal, NotARegularFileIsRefusedWithoutReadingIt) {
    const std::string dir = freshDir("special");
    const std::string fifo = dir + "/pipe.glb";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir + "/folder.obj";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    struct Case {
        std::string model;
        const char* reason;
    };
    for (const Case& c :
         {Case{fifo, "not a regular file"}, Case{folder, "not a regular file"},
          Case{dir + "/missing.obj", "No such file"}, Case{"/dev/zero", "not a regular file"}}) {
        const ToolRun run = scenetool({"import", c.model, "-o", dir + "/out"});
        EXPECT_EQ(run.status, 1) << c.model << ": " << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(run.lines().size(), 1u) << run.err;
        EXPECT_FALSE(pathExists(dir + "/out"));
    }
}

std::string boxModel(const std::string& dir) {
    const std::string model = dir + "/box.obj";
    writeText(model, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    return model;
}

TEST(ModelImportRefusal, BadArgumentsExitTwo) {
    const std::string dir = freshDir("args");
    const std::string model = boxModel(dir);
    writeText(dir + "/plain-file", "x");
    const std::vector<std::vector<std::string>> cases = {
        {"import"},
        {"import", model, "--up", "x"},
        {"import", model, "--up"},
        {"import", model, "-o"},
        {"import", model, "--colour"},
        {"import", model, model},
        {"import", model, "-o", dir + "/plain-file"},
    };
    for (const auto& args : cases) {
        const ToolRun run = scenetool(args);
        EXPECT_EQ(run.status, 2) << args.back() << ": " << run.err;
        EXPECT_FALSE(run.err.empty());
    }
    EXPECT_FALSE(pathExists(dir + "/box"));
}

TEST(ModelImportRefusal, AnExistingSceneIsReplacedOnlyWithForce) {
    const std::string dir = freshDir("force");
    const std::string model = boxModel(dir);
    ::mkdir((dir + "/box").c_str(), 0700);
    writeText(dir + "/box/trans.dat", "old");
    writeText(dir + "/box/notes.txt", "mine");
    const ToolRun refused = scenetool({"import", model});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
    EXPECT_EQ(readFileBytes(dir + "/box/trans.dat"), "old");

    const ToolRun forced = scenetool({"import", model, "--force", "--quiet"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(readSceneBack(dir + "/box/trans.dat").ok);
    EXPECT_EQ(readFileBytes(dir + "/box/notes.txt"), "mine") << "other files are kept";
    const std::vector<std::string> entries = folderEntries(dir);
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const std::string& e) { return e.find(".import-") != e.npos; }),
              0)
        << "no staging folder left";
}

// The guard around the library's read: a run that loops, allocates without
// end or crashes costs one reason and status 1.
TEST(ImportGuard, StopsWorkThatRunsOutOfTimeCrashesOrExits) {
    const auto waitForever = []() -> StepResult {
        for (;;)
            ::pause();
        return 0;
    };
    std::ostringstream err;
    GuardLimits limits;
    limits.seconds = 1;
    StepResult result = runGuarded(waitForever, limits, "loop", err);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.reason, "loop: the import took longer than 1 s and was stopped");

    // A caller's deadline before the guard's own limit stops the work there;
    // one after it changes nothing.
    limits.seconds = 600;
    limits.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    result = runGuarded(waitForever, limits, "loop", err);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.reason, "loop: the import was stopped at the time limit");
    limits.seconds = 1;
    limits.deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
    result = runGuarded(waitForever, limits, "loop", err);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.reason, "loop: the import took longer than 1 s and was stopped");
    limits.deadline.reset();
    EXPECT_EQ(err.str(), "") << "the stops are told by the result only";

    limits.seconds = 30;
    // A signal the sanitizers leave alone stands for any crash here.
    result = runGuarded(
        []() -> StepResult {
            std::raise(SIGTERM);
            return 0;
        },
        limits, "crash", err);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.reason.rfind("crash: the model library stopped on signal 15", 0), 0u)
        << result.reason;

    // The work's own result comes back as it was given, reason and all.
    result = runGuarded([] { return StepResult(7); }, limits, "plain", err);
    EXPECT_EQ(result.status, 7);
    EXPECT_EQ(result.reason, "");
    result = runGuarded([] { return StepResult(1, "m.ply: holds no meshes"); }, limits, "m", err);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.reason, "m.ply: holds no meshes");
    EXPECT_EQ(err.str(), "");

    // What the child prints passes through; the library's own assertion text
    // before it aborts is folded into the reason that reports the stop.
    result = runGuarded(
        []() -> StepResult {
            std::fputs("scenetool: note\nai_assert failure in x.cpp(1): a != b\n", stderr);
            std::fflush(stderr);
            std::abort();
            return 0;
        },
        limits, "assert", err);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.reason, "assert: the model library stopped on an inconsistent file "
                             "(ai_assert failure in x.cpp(1): a != b)");
    EXPECT_EQ(err.str(), "scenetool: note\n");
}

// A reason longer than the result's pipe carries is cut, never waited on; a
// status the work did not send a reason for has none.
TEST(ImportGuard, TheWorksReasonIsCutAtItsLimit) {
    std::ostringstream err;
    GuardLimits limits;
    limits.seconds = 30;
    const StepResult result =
        runGuarded([] { return StepResult(1, std::string(100000, 'x')); }, limits, "long", err);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.reason, std::string(4096, 'x'));
    const StepResult exited = runGuarded(
        []() -> StepResult {
            std::fflush(nullptr);
            ::_exit(5);
        },
        limits, "exit", err);
    EXPECT_EQ(exited.status, 5);
    EXPECT_EQ(exited.reason, "");
}

// The child never writes a core file and carries its own processor-time
// limit (it runs on if its parent is gone).
TEST(ImportGuard, TheChildHasNoCoreFileAndItsOwnProcessorLimit) {
    std::ostringstream err;
    GuardLimits limits;
    limits.seconds = 30;
    const StepResult result = runGuarded(
        []() -> StepResult {
            rlimit core{}, cpu{};
            if (::getrlimit(RLIMIT_CORE, &core) != 0 || ::getrlimit(RLIMIT_CPU, &cpu) != 0)
                return 10;
            if (core.rlim_cur != 0 || core.rlim_max != 0)
                return 11;
            if (cpu.rlim_cur == RLIM_INFINITY || cpu.rlim_cur < 30 || cpu.rlim_cur > 60)
                return 12;
            return 0;
        },
        limits, "limits", err);
    EXPECT_EQ(result.status, 0) << err.str() << result.reason;
}

// Sanitizer reports in the child: one whose stack starts in the model library
// is folded away; one on our own code reaches the caller whole.
TEST(ImportGuard, SanitizerReportsOnTheLibraryAreFoldedAndOursPassed) {
    struct Case {
        const char* frame;
        bool passed;
    };
    for (const Case& c :
         {Case{"    #1 0x7f in Assimp::PLY::Parse (/usr/lib/x86_64-linux-gnu/libassimp.so.5+0x1)",
               false},
          Case{"    #1 0x55 in writeImportedScene(aiScene const&) tools/model/model_import.cpp:9",
               true}}) {
        std::ostringstream err;
        GuardLimits limits;
        limits.seconds = 30;
        const std::string frame = c.frame;
        const StepResult result = runGuarded(
            [&frame]() -> StepResult {
                std::fprintf(stderr,
                             "scenetool: m.ply: refused\n"
                             "=================================================================\n"
                             "==7==ERROR: LeakSanitizer: detected memory leaks\n\n"
                             "Direct leak of 8 byte(s) in 1 object(s) allocated from:\n"
                             "    #0 0x7e in operator new(unsigned long) (/lib/libasan.so.8+0x1)\n"
                             "%s\n\nSUMMARY: AddressSanitizer: 8 byte(s) leaked in 1 "
                             "allocation(s).\n==7==ABORTING\n",
                             frame.c_str());
                std::fflush(stderr);
                return 1;
            },
            limits, "m.ply", err);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(err.str().rfind("scenetool: m.ply: refused\n", 0), 0u) << err.str();
        EXPECT_EQ(err.str().find(frame) != std::string::npos, c.passed) << err.str();
        EXPECT_EQ(err.str().find("LeakSanitizer") != std::string::npos, c.passed) << err.str();
        EXPECT_EQ(err.str().find("ABORTING") != std::string::npos, c.passed) << err.str();
    }
}

// The resident-memory limit (that of sanitized builds, whose shadow memory
// rules out an address-space limit) stops a child that keeps taking memory.
TEST(ImportGuard, ResidentLimitStopsAChildThatKeepsTakingMemory) {
    std::ostringstream err;
    GuardLimits limits;
    limits.seconds = 120;
    limits.residentBytes = 256ULL << 20;
    const StepResult result = runGuarded(
        []() -> StepResult {
            std::vector<std::unique_ptr<char[]>> hoard;
            for (int i = 0; i < 64; ++i) { // at most 4 GiB, paced so the limit is seen
                hoard.emplace_back(new char[64 << 20]);
                std::fill_n(hoard.back().get(), 64 << 20, 'x');
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return 3;
        },
        limits, "hoard", err);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.reason,
              "hoard: the import needed more than 256 MiB of memory and was stopped");
    EXPECT_EQ(err.str(), "");
}

#ifndef SV_SANITIZED
TEST(ImportGuard, MemoryLimitTurnsAnEndlessAllocationIntoAnError) {
    std::ostringstream err;
    GuardLimits limits;
    limits.seconds = 60;
    limits.addressSpaceBytes = 512ULL << 20;
    const StepResult result = runGuarded(
        []() -> StepResult {
            std::vector<std::unique_ptr<char[]>> hoard;
            try {
                for (;;) {
                    hoard.emplace_back(new char[64 << 20]);
                    std::fill_n(hoard.back().get(), 64 << 20, 'x');
                }
            } catch (const std::bad_alloc&) {
                return 3;
            }
        },
        limits, "hoard", err);
    EXPECT_EQ(result.status, 3) << err.str();
}
#endif

TEST(ImportGuard, LimitsGrowWithTheModel) {
    const GuardLimits small = guardLimitsFor(1000);
    const GuardLimits large = guardLimitsFor(1000000000);
    EXPECT_GE(large.seconds, small.seconds);
    // The limit follows the work: a small model that hangs the library is
    // stopped within seconds, not minutes; a large one gets its own time.
    EXPECT_LE(small.seconds, (kImportBaseSeconds + 1) * kImportSlowdown);
    EXPECT_GE(large.seconds, 1000000000 / kImportBytesPerSecond * kImportSlowdown);
#ifndef SV_SANITIZED
    EXPECT_GE(small.addressSpaceBytes, 1ULL << 30);
    EXPECT_GE(large.addressSpaceBytes, small.addressSpaceBytes);
#endif
}

} // namespace
