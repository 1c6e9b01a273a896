// The sample game's navigation part, end to end: harrowgame as a dedicated server loads the
// yard's navigation mesh and prints the path its marker walks; the same path found here on
// the converter's shapes file of the yard must give the same line.

#include "base/navigation/DetourNavigationMeshQuery.h"
#include "base/navigation/NavigationPath.h"
#include "base/loader/ExternalShapesFile.h"
#include "SampleServer.h"
#include "support/MemoryFileLoader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace {

// The line of scripts/navigation.lua for its path across the yard.
std::string expectedPathLine() {
    const std::vector<unsigned char> bytes = readBinaryFile(SAMPLE_DIR "/maps/farm/navigation.shapes");
    MemoryFileLoader::global().files["memory/yard.shapes"] = std::string(bytes.begin(), bytes.end());
    std::vector<ExternalShapeRecord> records = readExternalShapesFile("memory/yard.shapes", "yard");
    if (records.empty()) return "no yard";
    DetourNavigationMeshQuery query(*records[0].navigationMesh);
    NavPathRequest request;
    request.start = {-16, 0, 12};
    request.end = {16, 0, -14};
    NavigationMeshPath* const result = query.findPath(request);
    NavigationPath path("expected", true);
    NavigationPath::buildFromMeshPath(*result, path);
    query.releasePath(result);
    char line[128];
    std::snprintf(line, sizeof line, "Sample game: navigation path of %u waypoints, %.2f m",
                  path.getSpline()->getPointCount(), static_cast<double>(path.getSpline()->getLength()));
    return line;
}

TEST(NavigationSampleTest, ServerPrintsTheMarkersPathAcrossTheYard) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    const SampleServerRun run = runSampleServer(scratch, "30");
    ASSERT_EQ(run.exitCode, 0);
    const std::string& output = run.output;
    EXPECT_NE(output.find(expectedPathLine()), std::string::npos) << expectedPathLine() << "\n" << output;
    EXPECT_EQ(output.find("Sample game: the yard has no navigation mesh"), std::string::npos);
    EXPECT_NE(output.find("Sample game: 30 frames"), std::string::npos) << output;
}

} // namespace
