// The import's record queue: records written on its thread in the order
// handed over, and a refused record stopping the writing with the file's
// reason.
#include "tools/model/record_queue.h"

#include "tests/support/file_bytes.h"
#include "tests/viewer/scene_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

SceneMeshData triangle(float x, std::uint32_t colour) {
    SceneMeshData m;
    m.vertices = {{x, 0, 0}, {x, 1, 0}, {x + 1, 0, 0}};
    m.faceData = {3, 0, 2, 1, 0};
    m.colourWord = colour;
    return m;
}

TEST(RecordQueue, WritesTheRecordsInTurnAsTheWriterWould) {
    const std::string queued = testTempDir() + "/queued.dat";
    const std::string direct = testTempDir() + "/direct.dat";
    SceneFileWriter file, reference;
    ASSERT_TRUE(file.open(queued, SceneHeader{})) << file.error();
    ASSERT_TRUE(reference.open(direct, SceneHeader{})) << reference.error();
    {
        RecordQueue queue(file);
        // More records than the queue holds, each filled in the record the
        // queue gives (the two it has in turn).
        for (std::uint32_t i = 0; i < 7; ++i) {
            queue.record() = triangle(static_cast<float>(i), 0x10 * i);
            ASSERT_TRUE(queue.push(false));
            ASSERT_TRUE(reference.colouredMesh(triangle(static_cast<float>(i), 0x10 * i)));
        }
        ASSERT_TRUE(queue.drain()) << file.error();
    }
    ASSERT_TRUE(file.finish()) << file.error();
    ASSERT_TRUE(reference.finish()) << reference.error();
    EXPECT_EQ(file.records(), 7u);
    EXPECT_EQ(readFileBytes(queued), readFileBytes(direct));
}

TEST(RecordQueue, ARefusedRecordStopsTheWriting) {
    const std::string path = testTempDir() + "/refused.dat";
    SceneFileWriter file;
    ASSERT_TRUE(file.open(path, SceneHeader{})) << file.error();
    RecordQueue queue(file);
    queue.record() = triangle(0, 1);
    ASSERT_TRUE(queue.push(false));
    // A coloured record after it, then a textured one: out of the file's order.
    queue.record() = triangle(1, 2);
    queue.record().textureName = "a.png";
    const bool pushed = queue.push(true);
    queue.record() = triangle(2, 3);
    // The refusal shows at the latest when the queue is drained.
    const bool later = pushed && queue.push(false);
    EXPECT_FALSE(later && queue.drain());
    EXPECT_FALSE(queue.drain());
    EXPECT_NE(file.error().find("textured mesh after the coloured"), std::string::npos)
        << file.error();
    EXPECT_EQ(file.records(), 1u); // nothing after the refused record
}

} // namespace
