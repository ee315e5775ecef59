// The motion detector on pictures drawn here: a still scene, a block that
// moves, sensor noise, the whole picture brighter, a change that stays, and
// the sensitivity's reach.
#include "vzcamd/onvif/motion_detector.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using vzcamd::onvif::MotionDetector;
using namespace std::chrono_literals;

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;

// A textured still scene: a gray ramp with darker stripes, so that cells
// differ from each other as a real picture's do.
struct Picture {
    std::vector<uint8_t> bgr = std::vector<uint8_t>(static_cast<size_t>(WIDTH) * HEIGHT * 3);

    Picture() {
        for (int y = 0; y < HEIGHT; ++y) {
            for (int x = 0; x < WIDTH; ++x) set(x, y, 40 + (x + y) / 8 - ((x / 50) % 2) * 20);
        }
    }
    void set(int x, int y, int level) {
        uint8_t* p = &bgr[(static_cast<size_t>(y) * WIDTH + x) * 3];
        p[0] = p[1] = p[2] = static_cast<uint8_t>(std::clamp(level, 0, 255));
    }
    void block(int left, int top, int size, int level) {
        for (int y = top; y < top + size && y < HEIGHT; ++y) {
            for (int x = left; x < left + size && x < WIDTH; ++x) set(x, y, level);
        }
    }
    void brighten(int by) {
        for (uint8_t& b : bgr) b = static_cast<uint8_t>(std::clamp(b + by, 0, 255));
    }
    void noise(std::mt19937& random, int amplitude) {
        std::uniform_int_distribution<int> d(-amplitude, amplitude);
        for (uint8_t& b : bgr) b = static_cast<uint8_t>(std::clamp(b + d(random), 0, 255));
    }
};

// Feeds frames 200 ms apart from a start; the verdict of each.
struct Feeder {
    MotionDetector detector;
    MotionDetector::Clock::time_point at{};

    explicit Feeder(int sensitivity = 50) : detector(sensitivity) {}
    bool feed(const Picture& picture) {
        at += 200ms;
        return detector.feed(picture.bgr.data(), WIDTH, HEIGHT, static_cast<size_t>(WIDTH) * 3, at);
    }
};

TEST(MotionDetector, StillNoisyOrBrighterScenesAreNoMotion) {
    struct Case {
        const char* name;
        int noise;     // each byte off by up to this, afresh each frame
        int brighten;  // the whole picture, from the tenth frame on
    };
    for (const Case& c : {Case{"still", 0, 0}, Case{"sensor noise", 25, 0}, Case{"brighter", 0, 60},
                          Case{"noisy and darker", 15, -30}}) {
        SCOPED_TRACE(c.name);
        Feeder feeder(80);
        std::mt19937 random(7);
        for (int frame = 0; frame < 40; ++frame) {
            Picture picture;
            if (frame >= 10) picture.brighten(c.brighten);
            picture.noise(random, c.noise);
            EXPECT_FALSE(feeder.feed(picture)) << "frame " << frame;
            EXPECT_LT(feeder.detector.changedCells(), feeder.detector.cellsNeeded());
        }
    }
}

TEST(MotionDetector, AMovingBlockIsMotionUntilTheSceneIsStillAgain) {
    Feeder feeder;
    const Picture still;
    for (int frame = 0; frame < 5; ++frame) EXPECT_FALSE(feeder.feed(still));
    // A bright block, the size of two cells, crossing the picture.
    for (int frame = 0; frame < 10; ++frame) {
        Picture picture;
        picture.block(40 + frame * 50, 200, 80, 250);
        EXPECT_TRUE(feeder.feed(picture)) << "frame " << frame;
        EXPECT_GE(feeder.detector.changedCells(), 2);
    }
    // It stops and stays: the background takes it up, and once the hold
    // has passed the motion is over.
    Picture stopped;
    stopped.block(540, 200, 80, 250);
    int framesUntilOver = 0;
    while (feeder.feed(stopped) && framesUntilOver < 100) ++framesUntilOver;
    EXPECT_GE(framesUntilOver, 4) << "at least the hold (1 s at 5 frames a second)";
    EXPECT_LE(framesUntilOver, 25) << "within five seconds";
    for (int frame = 0; frame < 20; ++frame) EXPECT_FALSE(feeder.feed(stopped));

    // After a reset the next frame is the background, however different.
    Picture elsewhere;
    elsewhere.brighten(100);
    elsewhere.block(0, 0, 300, 0);
    feeder.detector.reset();
    EXPECT_FALSE(feeder.feed(elsewhere));
    EXPECT_FALSE(feeder.feed(elsewhere));
}

TEST(MotionDetector, SensitivitySetsHowSmallAndFaintAChangeCounts) {
    struct Case {
        int sensitivity;
        int size;   // the block's side in pixels (a cell is 40 x 40)
        int level;  // where the scene is about 100
        bool motion;
    };
    for (const Case& c :
         {Case{100, 40, 130, true}, Case{50, 40, 250, false}, Case{50, 80, 250, true},
          Case{50, 80, 120, false}, Case{0, 40, 255, false}, Case{0, 120, 255, true}}) {
        SCOPED_TRACE(testing::Message() << "sensitivity " << c.sensitivity << ", block " << c.size
                                        << " at " << c.level);
        Feeder feeder(c.sensitivity);
        const Picture still;
        feeder.feed(still);
        feeder.feed(still);
        Picture changed;
        // On cell boundaries, so that the cells it covers are wholly changed.
        changed.block(280, 240, c.size, c.level);
        EXPECT_EQ(feeder.feed(changed), c.motion) << feeder.detector.changedCells() << " cells";
    }
    MotionDetector clamped(250);
    EXPECT_EQ(clamped.sensitivity(), 100);
    clamped.setSensitivity(-5);
    EXPECT_EQ(clamped.sensitivity(), 0);
}

}  // namespace
