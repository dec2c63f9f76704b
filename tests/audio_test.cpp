// Audio device and voices: the mix driven block by block (device paused, SDL dummy driver) and compared as floats,
// the Ogg streaming source against a direct decode, refusals of bad ids and volumes, and the memory count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kiv_driver-audio.h"
#include "kiv_driver-audio_int.h"
#include "kiv_driver.h"
#include "sound_testutil.h"
#include "stdout_testutil.h"

using namespace soundtest;

namespace {

// One block is FRAMES stereo frames, so the mix writes N = 2048 interleaved floats; the tables
// below index values within a block by that count.
const int FRAMES = 1024, N = 2 * FRAMES;

// Fixture for every test here: one audio driver for the whole suite, with voices and the limiter's
// peak reset before each test and, in the table tests, before each row.
class AudioTest : public ::testing::Test {
protected:
    static std::string dir;
    // Runs once. It picks SDL's dummy driver unless the environment already names one, makes the
    // temporary directory the WAV helpers write into, and pauses the device.
    static void SetUpTestSuite() {
        if (!getenv("SDL_AUDIODRIVER"))
            setenv("SDL_AUDIODRIVER", "dummy", 1);
        dir = make_tmpdir();
        driver_init(DRIVER_AUDIO);
        // With the device paused its thread pulls no blocks, so a voice's position moves only when
        // a test calls block() or the callback by hand.
        driver_audio_pause_device(1);
    }
    static void TearDownTestSuite() { driver_deinit(); }
    // Under the audio lock it drops every voice and sets the limiter's peak back to 1. The table
    // tests call it at the start of each row so that rows never see each other's voices.
    void SetUp() override {
        ASSERT_NE(_sdl_audio_data, nullptr) << "audio device did not open";
        driver_audio_lock();
        _sdl_audio_data->playing.clear();
        _sdl_audio_data->peak = 1;
        driver_audio_unlock();
    }
    // Writes the values as a 16-bit WAV under the temporary directory and loads it as a sample,
    // returning the driver's id (0 when the load is refused).
    static int wav(const std::string &name, const std::vector<int16_t> &v, int rate = 44100, int ch = 2) {
        std::string path = dir + "/" + name;
        write_wav(path, rate, ch, v);
        return driver_audio_sample_load(path.c_str());
    }
    // Like wav, but always 44100 Hz stereo and loaded as a stream; the rows below that use it rely
    // on a stream looping.
    static int wav_stream(const std::string &name, const std::vector<int16_t> &v) {
        std::string path = dir + "/" + name;
        write_wav(path, 44100, 2, v);
        return driver_audio_stream_load(path.c_str(), false);
    }
    // Mixes exactly one block, FRAMES frames into N floats, through the driver's mix entry.
    static std::vector<float> block() {
        std::vector<float> out(N);
        driver_audio_mix(out.data(), FRAMES);
        return out;
    }
    // The voices, the ones started since the last block linked in (as any holder of the lock sees them).
    static int voices() {
        driver_audio_lock();
        int n = (int)_sdl_audio_data->playing.size();
        driver_audio_unlock();
        return n;
    }
};
std::string AudioTest::dir;

// A run of one 16-bit value; for example, 16384 becomes 0.5 in the float mix.
std::vector<int16_t> constant(int16_t v, int values) {
    return std::vector<int16_t>(values, v);
}
// A 256-value sawtooth: k % 256, less 128, times 128. So k = 0 gives -16384, k = 128 gives 0 and k
// = 255 gives 16256, repeating every 256 values; each is exact in float, so mixes can be compared
// to pat().
int16_t pat16(int k) {
    return (int16_t)(((k % 256) - 128) * 128);
}
// The float the mix should give for pat16(k) at unity volume, from -0.5 up to about 0.496.
float pat(int k) {
    return pat16(k) / 32768.0f;
}
std::vector<int16_t> pattern(int values) {
    std::vector<int16_t> v(values);
    for (int k = 0; k < values; k++)
        v[k] = pat16(k);
    return v;
}

TEST_F(AudioTest, MixBlocks) {
    // a is about 0.6 and b about 0.4. Three voices at unity sum to s0 ≈ 1.6, above full scale, and
    // once the short one ends two sum to s1 ≈ 1.2.
    const float a = 19661 / 32768.0f, b = 13107 / 32768.0f; // limiter case: blocks sum to 2a + b, then 2a
    const float s0 = 2 * a + b, s1 = 2 * a;
    // start runs once and may record ids; before, null when unused, runs ahead of each block with
    // that block's number; want gives the value expected at index i of block blk.
    struct Row {
        const char *name;
        std::function<void(std::vector<int> &ids)> start;
        std::function<void(int blk, std::vector<int> &ids)> before;
        int blocks;
        std::function<float(int blk, int i)> want;
        int voices_left;
    } rows[] = {
        {"no voices give silence", [](std::vector<int> &) {}, nullptr, 2, [](int, int) { return 0.0f; }, 0},
        {"unity voice passes unchanged",
         [](std::vector<int> &ids) { driver_audio_sample_play(wav("u.wav", constant(16384, 8192)), 1, 0); }, nullptr, 2,
         [](int, int) { return 0.5f; }, 1},
        {"half volume",
         [](std::vector<int> &ids) { driver_audio_sample_play(wav("h.wav", constant(16384, 8192)), 0.5f, 0); }, nullptr,
         2, [](int, int) { return 0.25f; }, 1},
        {"volume change ramps over one block",
         [](std::vector<int> &ids) {
             // 16384 values keep the stream alive through all three blocks.
             ids.push_back(wav_stream("r.wav", constant(16384, 16384)));
             driver_audio_stream_play(ids[0], 1, 0);
         },
         [](int blk, std::vector<int> &ids) {
             // The new volume is set between block 0 and block 1, so block 1 holds the whole ramp.
             if (blk == 1)
                 driver_audio_stream_volume(ids[0], 0.5f);
         },
         3,
         [](int blk, int i) {
             if (blk == 0)
                 return 0.5f;
             // Block 1 falls linearly from 0.5 at i = 0 toward 0.25 at i = N, one step per value
             // rather than per frame; for example, i = 1024 gives 0.375.
             if (blk == 1)
                 return 0.5f * (1.0f - 0.5f * i / N);
             return 0.25f;
         },
         1},
        {"limiter scales down at once and recovers over a block",
         [](std::vector<int> &ids) {
             // la lasts three blocks (3N values) and lb one, so block 0 mixes all three voices and
             // blocks 1 and 2 only the two copies of la.
             int la = wav("la.wav", constant(19661, 3 * N)), lb = wav("lb.wav", constant(13107, N));
             driver_audio_sample_play(la, 1, 0);
             driver_audio_sample_play(la, 1, 0);
             driver_audio_sample_play(lb, 1, 0);
         },
         nullptr, 3,
         [=](int blk, int i) {
             // Block 0 is scaled by 1/s0 at once and lands on exactly 1. In block 1 the gain moves
             // from 1/s0 to 1/s1, so the value starts at s1/s0, about 0.75, and rises toward 1.
             // Block 2, at gain 1/s1, is 1 again.
             if (blk == 1)
                 return s1 * (1 / s0 + i * (1 / s1 - 1 / s0) / N);
             return 1.0f;
         },
         0},
        {"one-shot shorter than the block is mixed once and removed",
         [](std::vector<int> &ids) { driver_audio_sample_play(wav("o.wav", pattern(1000)), 1, 0); }, nullptr, 2,
         [](int blk, int i) { return blk == 0 && i < 1000 ? pat(i) : 0.0f; }, 0},
        {"looping voice stops at the end mid-block and restarts next block",
         [](std::vector<int> &ids) {
             // 3000 values: block 0 plays values 0 to 2047, block 1 the last 952 and then silence,
             // and block 2 starts over at value 0.
             ids.push_back(wav_stream("l.wav", pattern(3000)));
             driver_audio_stream_play(ids[0], 1, 0);
         },
         nullptr, 3,
         [](int blk, int i) {
             if (blk == 1)
                 return i < 952 ? pat(2048 + i) : 0.0f;
             return pat(i);
         },
         1},
        {"paused voice is silent and keeps its place",
         [](std::vector<int> &ids) {
             // Paused before the first block, so block 0 is silent. It is unpaused before block 1,
             // which plays from value 0, and block 2 goes on at value N.
             ids.push_back(wav_stream("p.wav", pattern(8192)));
             driver_audio_stream_play(ids[0], 1, 0);
             driver_audio_stream_pause(ids[0], 1);
         },
         [](int blk, std::vector<int> &ids) {
             if (blk == 1)
                 driver_audio_stream_pause(ids[0], 0);
         },
         3, [](int blk, int i) { return blk == 0 ? 0.0f : pat((blk - 1) * N + i); }, 1},
        {"two voices of one sample add",
         [](std::vector<int> &ids) {
             // 8192 is 0.25, so two voices of one id give 0.5; 4096 values outlast the single
             // block, so both voices remain.
             int s = wav("t.wav", constant(8192, 4096));
             driver_audio_sample_play(s, 1, 0);
             driver_audio_sample_play(s, 1, 0);
         },
         nullptr, 1, [](int, int) { return 0.5f; }, 2},
    };
    // SetUp is called by hand so that each row begins with no voices and a peak of 1.
    for (auto &row : rows) {
        SetUp();
        std::vector<int> ids;
        row.start(ids);
        for (int blk = 0; blk < row.blocks; blk++) {
            if (row.before)
                row.before(blk, ids);
            std::vector<float> out = block();
            int bad = 0;
            // At most three mismatches are reported per block, so one wrong row cannot flood the
            // output.
            for (int i = 0; i < N && bad < 3; i++) {
                float want = row.want(blk, i);
                // Written as a negated <=, so a NaN in the mix counts as a mismatch.
                if (!(fabsf(out[i] - want) <= 1e-5f)) {
                    ADD_FAILURE() << row.name << ": block " << blk << " value " << i << " expected " << want << " saw "
                                  << out[i];
                    bad++;
                }
            }
        }
        EXPECT_EQ(voices(), row.voices_left) << row.name;
        // Once every voice has ended, one more silent block must bring the limiter's peak back to
        // 1.
        if (row.voices_left == 0) {
            driver_audio_mix(std::vector<float>(N).data(), FRAMES);
            EXPECT_EQ(_sdl_audio_data->peak, 1.0f) << row.name << ": peak after silence";
        }
    }
}

// Each row makes one bad or odd call. The test then checks the voices left, the log line printed
// (or that nothing was printed), that any voice left has volume 1 and pan 0, and that the next
// block holds only finite values.
TEST_F(AudioTest, RefusesBadIdsAndVolumes) {
    int sample = wav("ok.wav", constant(8192, 4096));
    // A real Ogg stream id, so that one row can hand a stream to the sample call.
    int stream = driver_audio_stream_load(testdata("tone44_stereo.ogg").c_str(), false);
    ASSERT_GT(sample, 0);
    ASSERT_GT(stream, 0);
    struct Row {
        const char *name;
        std::function<void()> act;
        int voices;
        std::string log;
    } rows[] = {
        {"unknown id", [] { driver_audio_sample_play(9999, 1, 0); }, 0, "sample_play: no sound with id 9999"},
        {"negative id", [] { driver_audio_sample_play(-3, 1, 0); }, 0, "no sound with id -3"},
        {"id 0 is silently none", [] { driver_audio_sample_play(0, 1, 0); }, 0, ""},
        {"stream play of an unknown id", [] { driver_audio_stream_play(77777, 1, 0); }, 0, "no sound with id 77777"},
        {"stream stop of an unknown id", [] { driver_audio_stream_stop(77777); }, 0, "no sound with id 77777"},
        {"NaN volume", [=] { driver_audio_sample_play(sample, NAN, 0); }, 0, "volume is not a number"},
        {"infinite volume", [=] { driver_audio_sample_play(sample, INFINITY, 0); }, 0, "volume is not a number"},
        {"NaN stream volume", [=] { driver_audio_stream_play(stream, NAN, 0); }, 0, "volume is not a number"},
        {"sample play of a stream would share its decoder", [=] { driver_audio_sample_play(stream, 1, 0); }, 0,
         "is a stream, not a sample"},
        {"NaN volume change keeps the voice's volume",
         [=] {
             driver_audio_sample_play(sample, 1, 0);
             driver_audio_stream_volume(sample, NAN);
         },
         1, "volume is not a number"},
        {"NaN pan is kept neutral", [=] { driver_audio_sample_play(sample, 1, NAN); }, 1, ""},
    };
    for (auto &row : rows) {
        SetUp();
        testing::internal::CaptureStdout();
        row.act();
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(voices(), row.voices) << row.name;
        // An empty expected log means the call must print nothing at all, as for id 0 and a NaN
        // pan.
        if (row.log.empty())
            EXPECT_EQ(log, "") << row.name;
        else
            EXPECT_NE(log.find(row.log), std::string::npos)
                << row.name << ": expected log '" << row.log << "' saw '" << log << "'";
        // Voices left by the NaN rows must keep volume 1 and pan 0, so a NaN never reaches the
        // mix.
        for (auto &p : _sdl_audio_data->playing) {
            EXPECT_EQ(p.vol, 1.0f) << row.name;
            EXPECT_EQ(p.pan, 0.0f) << row.name;
        }
        std::vector<float> out = block();
        for (float x : out)
            ASSERT_TRUE(std::isfinite(x)) << row.name << ": mix holds " << x;
    }
    // A voice whose id no load returned (never made by the calls above) is dropped by the mix, not read.
    SetUp();
    // Pushed under the lock straight into the voice list; the mix returns 0 for the block and
    // removes the voice.
    AudioPlaying p;
    p.src = 5000;
    p.vol = 1;
    driver_audio_lock();
    _sdl_audio_data->playing.push_back(p);
    driver_audio_unlock();
    EXPECT_EQ(driver_audio_mix(std::vector<float>(N).data(), FRAMES), 0);
    EXPECT_EQ(voices(), 0);
}

// A burst of plays stops at the cap of one-shot voices with one log line a second; a looping stream still starts,
// and voices that end make room.
TEST_F(AudioTest, OneShotVoicesCapped) {
    // The sample is 3000 values, shorter than two blocks. The music stream is 4096 values and
    // loops, so it outlives the two blocks below.
    int s = wav("cap.wav", constant(800, 3000)), music = wav_stream("cap_loop.wav", constant(800, 4096));
    block(); // counts the voices the set-up cleared
    stdouttest::StdoutCapture cap;
    // 400 plays, far past the cap; all of the refusals fall within the same second.
    for (int i = 0; i < 400; i++)
        driver_audio_sample_play(s, 1, 0);
    driver_audio_stream_play(music, 1, 0);
    // A full cap of one-shots plus the looping stream, which the cap does not hold back.
    EXPECT_EQ(voices(), DRIVER_AUDIO_ONESHOTS_MAX + 1);
    block();
    block(); // the 3000-value sample has ended: room again
    driver_audio_sample_play(s, 1, 0);
    // The music plus the single new one-shot.
    EXPECT_EQ(voices(), 2);
    std::string log = cap.text();
    // The line reports the first refusal, and its text names 128 voices already playing.
    EXPECT_NE(log.find("] _mixer: sample_play: 1 refused, 128 one-shot voices already playing\n"), std::string::npos)
        << log;
    // A second "refused," after the first must not be found: no other refusal line within that
    // second.
    EXPECT_EQ(log.find("refused,", log.find("refused,") + 1), std::string::npos) << "logged twice in a second: " << log;
}

// SDL's hint list has no lock and the device's thread reads it: the start sets every hint before it opens the device.
TEST_F(AudioTest, HintsSetBeforeTheDevice) {
    // Read after the suite's driver_init has opened the device, so the hint must already hold "1".
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_RENDER_VSYNC), "1");
}

// Each file is decoded whole by the test utility, passed through resample_ref and then played as a
// looping stream. The stream's values must match that reference within 1e-5.
TEST_F(AudioTest, OggStreamsMatchDirectDecode) {
    struct Row {
        const char *file;
        int rate, channels;
    } rows[] = {
        {"tone44_stereo.ogg", 44100, 2},  {"tone44_mono.ogg", 44100, 1}, {"tone22_mono.ogg", 22050, 1},
        {"tone22_stereo.ogg", 22050, 2},  {"tone48_mono.ogg", 48000, 1}, {"tone48_stereo.ogg", 48000, 2},
        {"short44_stereo.ogg", 44100, 2},
    };
    for (auto &row : rows) {
        SetUp();
        std::string path = testdata(row.file);
        int rate = 0, ch = 0;
        // decode_ogg also reports the file's rate and channel count; they are checked against the
        // row, so a wrong test file fails early.
        std::vector<float> ref = decode_ogg(path, &rate, &ch);
        ASSERT_FALSE(ref.empty()) << row.file << ": test file missing";
        ASSERT_EQ(rate, row.rate) << row.file;
        ASSERT_EQ(ch, row.channels) << row.file;
        ref = resample_ref(ref, rate);
        int id = driver_audio_stream_load(path.c_str(), false);
        driver_audio_stream_play(id, 1, 0);
        // The source's length in values, which must equal the reference's size.
        int len = _sdl_audio_data->sources[id]->get_length();
        EXPECT_EQ(len, (int)ref.size()) << row.file << ": length in values";
        // Two passes: the stream loops and must start again from its first value.
        int blocks = (len + N - 1) / N;
        int bad = 0;
        for (int pass = 0; pass < 2; pass++)
            for (int blk = 0; blk < blocks; blk++) {
                std::vector<float> out = block();
                for (int i = 0; i < N && bad < 3; i++) {
                    // blk restarts at 0 in the second pass, so both passes are compared with the
                    // same reference values.
                    size_t k = (size_t)blk * N + i;
                    float want = k < ref.size() ? ref[k] : 0.0f;
                    if (!(fabsf(out[i] - want) <= 1e-5f)) {
                        ADD_FAILURE() << row.file << ": pass " << pass << " value " << k << " expected " << want
                                      << " saw " << out[i];
                        bad++;
                    }
                    // For a mono file the two values of each frame must be equal.
                    if (row.channels == 1 && i % 2 == 1 && out[i] != out[i - 1] && bad < 3) {
                        ADD_FAILURE() << row.file << ": mono frame " << k / 2 << " differs between sides";
                        bad++;
                    }
                }
            }
        driver_audio_stream_stop(id);
    }
}

TEST_F(AudioTest, ShortFinalOggBlockReportsWhatWasDecoded) {
    // The Vorbis source is used on its own, without the driver. get_samples takes a start value, a
    // count and an output buffer, and returns how many values it decoded.
    AudioSourceVorbis s(testdata("short44_stereo.ogg").c_str());
    ASSERT_TRUE(s.load());
    int len = s.get_length();
    ASSERT_GT(len, N);
    ASSERT_LT(len, 2 * N);
    // Filled with NaN so that any value the decoder leaves unwritten shows.
    std::vector<float> r(N, NAN);
    EXPECT_EQ(s.get_samples(0, N, r.data()), N);
    std::fill(r.begin(), r.end(), NAN);
    // The second block holds only len - N decoded values; the rest of the buffer must be set to 0,
    // not left as NaN.
    EXPECT_EQ(s.get_samples(N, N, r.data()), len - N);
    for (int i = len - N; i < N; i++)
        ASSERT_EQ(r[i], 0.0f) << "value " << i << " after the end";
    std::fill(r.begin(), r.end(), NAN);
    // A start past the end decodes nothing and still zeroes the whole buffer.
    EXPECT_EQ(s.get_samples(2 * N, N, r.data()), 0) << "past the end";
    for (int i = 0; i < N; i++)
        ASSERT_EQ(r[i], 0.0f) << "value " << i << " past the end";
}

TEST_F(AudioTest, StreamPlayRestartsFromStart) {
    // After three blocks the stream is well past its first values. Playing it again must reuse its
    // one voice and start at value 0, so the next block equals the first.
    int id = driver_audio_stream_load(testdata("tone44_stereo.ogg").c_str(), false);
    driver_audio_stream_play(id, 1, 0);
    std::vector<float> first = block();
    block();
    block();
    driver_audio_stream_play(id, 1, 0);
    EXPECT_EQ(voices(), 1);
    std::vector<float> again = block();
    for (int i = 0; i < N; i++)
        ASSERT_EQ(again[i], first[i]) << "value " << i << " after restart";
    driver_audio_stream_stop(id);
    EXPECT_EQ(voices(), 0);
}

TEST_F(AudioTest, FailedStreamIsRetriedOnlyFromMainThread) {
    // The file does not exist yet, but the stream is still registered and gets an id.
    std::string path = dir + "/missing.ogg";
    int id = driver_audio_stream_load(path.c_str(), false);
    ASSERT_GT(id, 0);
    unsigned long before = driver_audio_memused();
    testing::internal::CaptureStdout();
    // The first play tries to read the file and logs the failure.
    driver_audio_stream_play(id, 1, 0);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("_mixer: error in _stream_load_ogg '" + path + "' (driver_file_alloc)"), std::string::npos)
        << log;
    testing::internal::CaptureStdout();
    // Twenty blocks with the failed stream must print nothing and allocate nothing: the mix does
    // not try the file again.
    for (int i = 0; i < 20; i++)
        block();
    log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, "") << "the mix must not reload the file";
    EXPECT_EQ(driver_audio_memused(), before);
    // The file appears: the next play on the main thread loads it.
    std::string bytes;
    ASSERT_TRUE(read_file(testdata("tone44_mono.ogg"), bytes)) << "test sound missing";
    // Once the file is written, the next play on the test's thread loads it, and memory grows by
    // exactly the file's size.
    write_text(path, bytes);
    driver_audio_stream_play(id, 1, 0);
    EXPECT_EQ(driver_audio_memused(), before + bytes.size());
    std::vector<float> out = block();
    float peak = 0;
    for (float x : out)
        peak = std::max(peak, fabsf(x));
    EXPECT_GT(peak, 0.1f) << "stream silent after a successful load";
    driver_audio_stream_stop(id);
    // Stopping the stream gives its file bytes back to the count.
    EXPECT_EQ(driver_audio_memused(), before);
}

TEST_F(AudioTest, LoadsConvertToWorkFormat) {
    // min_len and max_len bound the loaded length; -1 means the load must fail with id 0.
    struct Row {
        const char *name;
        std::function<int()> load;
        int min_len, max_len; // values of the work format
        // mono: the two values of every frame must be equal.
        bool mono;
        std::string log;
    } rows[] = {
        {"stereo WAV at 44100 keeps its length", [] { return wav("s.wav", pattern(3000)); }, 3000, 3000, false,
         "_mixer: sample_load"},
        {"mono WAV at 44100 doubles to both sides", [] { return wav("m.wav", pattern(1000), 44100, 1); }, 2000, 2000,
         true, "_mixer: sample_load"},
        {"mono WAV at 22050 is resampled", [] { return wav("m22.wav", constant(8000, 22050), 22050, 1); }, 88000, 88400,
         true, "_mixer: sample_load"},
        {"not a WAV",
         [] {
             write_text(dir + "/junk.wav", "this is not audio");
             return driver_audio_sample_load((dir + "/junk.wav").c_str());
         },
         -1, -1, false, "_mixer: error in _sample_load_wav '" + dir + "/junk.wav': not a RIFF WAVE file\n"},
        {"empty WAV",
         [] {
             write_text(dir + "/empty.wav", "");
             return driver_audio_sample_load((dir + "/empty.wav").c_str());
         },
         -1, -1, false, "_mixer: error in _sample_load_wav '" + dir + "/empty.wav': empty file\n"},
        {"missing WAV", [] { return driver_audio_sample_load((dir + "/none.wav").c_str()); }, -1, -1, false,
         "_mixer: error in _sample_load_wav '" + dir + "/none.wav': file not found\n"},
        {"WAV above 384000 Hz", [] { return wav("hz400k.wav", pattern(2000), 400000, 2); }, -1, -1, false,
         "/hz400k.wav': rate 400000 Hz outside 1000..384000 Hz\n"},
        {"WAV at 1000 Hz is played", [] { return wav("hz1000.wav", constant(8000, 1000), 1000, 1); }, 88198, 88202,
         true, "_mixer: sample_load"},
        {"WAV over the cap once converted, refused before converting",
         [] { return wav("long.wav", constant(100, 400000), 1000, 1); }, -1, -1, false,
         "/long.wav': longer than 33554432 values at 44100 Hz stereo\n"},
        {"empty Ogg sample",
         [] {
             write_text(dir + "/empty.ogg", "");
             return driver_audio_sample_load((dir + "/empty.ogg").c_str());
         },
         -1, -1, false, "_mixer: error in _sample_load_ogg '" + dir + "/empty.ogg' (driver_file_alloc): empty file\n"},
        {"Ogg sample decoded whole and resampled",
         [] { return driver_audio_sample_load(testdata("tone22_mono.ogg").c_str()); }, 88000, 88400, true,
         "_mixer: sample_load"},
        {"truncated Ogg sample",
         [] {
             // Only the page capture pattern and three zero bytes, too short to decode.
             write_text(dir + "/cut.ogg", "OggS\0\0\0");
             return driver_audio_sample_load((dir + "/cut.ogg").c_str());
         },
         -1, -1, false, "(stb_vorbis_decode_memory): not an Ogg Vorbis file\n"},
        {"missing Ogg sample", [] { return driver_audio_sample_load((dir + "/none.ogg").c_str()); }, -1, -1, false,
         "_mixer: error in _sample_load_ogg '" + dir + "/none.ogg' (driver_file_alloc): file not found\n"},
        {"stream of a non-Ogg file is decoded whole",
         [] {
             // A WAV loaded through the stream call is decoded whole, so its length is its 500
             // values.
             write_wav(dir + "/sw.wav", 44100, 2, pattern(500));
             return driver_audio_stream_load((dir + "/sw.wav").c_str(), false);
         },
         500, 500, false, "_mixer: stream_load"},
    };
    // Worked lengths: 22050 mono values are one second, about 44100 frames or 88200 values, hence
    // 88000..88400. The 1000 Hz row likewise gives 88200 ± 2. 400000 values at 1000 Hz are 400 s,
    // or 35,280,000 values once converted, above the 33554432 cap.
    for (auto &row : rows) {
        testing::internal::CaptureStdout();
        int id = row.load();
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(row.log), std::string::npos) << row.name << ": log was '" << log << "'";
        // Failing rows check only the id and the log.
        if (row.min_len < 0) {
            EXPECT_EQ(id, 0) << row.name;
            continue;
        }
        ASSERT_GT(id, 0) << row.name;
        // The success line names the id: "stream_load" when the row's expected text mentions a
        // stream, "sample_load" otherwise, then the id and an opening parenthesis.
        EXPECT_NE(log.find("_mixer: " + std::string(strstr(row.log.c_str(), "stream") ? "stream" : "sample") +
                           "_load " + std::to_string(id) + " ("),
                  std::string::npos)
            << row.name << ": " << log;
        AudioSource *s = _sdl_audio_data->sources[id];
        int len = s->get_length();
        EXPECT_GE(len, row.min_len) << row.name;
        EXPECT_LE(len, row.max_len) << row.name;
        std::vector<float> v(len);
        s->get_samples(0, len, v.data());
        // Mono rows check only that both sides of each frame match. Stereo rows of fixed length
        // were not resampled, so they must equal pat() value for value.
        if (row.mono) {
            for (int i = 0; i + 1 < len; i += 2)
                ASSERT_EQ(v[i], v[i + 1]) << row.name << ": frame " << i / 2;
        } else if (row.min_len == row.max_len) {
            for (int i = 0; i < len; i++)
                ASSERT_EQ(v[i], pat(i)) << row.name << ": value " << i;
        }
    }
}

TEST_F(AudioTest, PathWithOggInsideIsAStream) {
    // The file does not exist. ".ogg" inside the name, though it ends in ".wav", is enough to make
    // the stream a Vorbis source.
    int id = driver_audio_stream_load((dir + "/music.ogg.wav").c_str(), false);
    ASSERT_GT(id, 0);
    EXPECT_NE(dynamic_cast<AudioSourceVorbis *>(_sdl_audio_data->sources[id]), nullptr);
}

TEST_F(AudioTest, MemoryAccounting) {
    unsigned long before = driver_audio_memused();
    testing::internal::CaptureStdout();
    // 524288 16-bit values become 524288 floats of 4 bytes each, exactly 2 MB, which memused must
    // count.
    int id = wav("acct.wav", pattern(2 * 262144)); // 2 MB of floats
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_GT(id, 0);
    EXPECT_EQ(driver_audio_memused(), before + 2 * 1048576UL);
    char want[64];
    // The load logs the new total in megabytes with two decimals.
    snprintf(want, sizeof want, "_mixer->memused: %.2fM\n", (before + 2 * 1048576UL) / 1048576.0);
    EXPECT_NE(log.find(want), std::string::npos) << "expected '" << want << "' in '" << log << "'";
    // A stream holds its file only between play and stop.
    std::string path = testdata("tone48_stereo.ogg");
    // Loading a stream adds nothing; only play adds the file's size, and stop takes it away again.
    int sid = driver_audio_stream_load(path.c_str(), false);
    EXPECT_EQ(driver_audio_memused(), before + 2 * 1048576UL);
    driver_audio_stream_play(sid, 1, 0);
    EXPECT_EQ(driver_audio_memused(), before + 2 * 1048576UL + driver_file_fsize(path.c_str()));
    driver_audio_stream_stop(sid);
    EXPECT_EQ(driver_audio_memused(), before + 2 * 1048576UL);
}

TEST_F(AudioTest, DeviceCallbackConvertsToSigned16) {
    // 0xAA everywhere so that untouched bytes show; with no voices the callback must write 0 over
    // all 4096 bytes.
    std::vector<Uint8> buf(4096, 0xAA);
    _driver_audio_callback(nullptr, buf.data(), (int)buf.size());
    for (size_t i = 0; i < buf.size(); i++)
        ASSERT_EQ(buf[i], 0) << "silence byte " << i;
    driver_audio_sample_play(wav("cb.wav", constant(-16384, 4096)), 1, 0);
    // -0.5 plus 0.75 is 0.25, and the 4096 bytes hold 2048 signed 16-bit values.
    driver_audio_sample_play(wav("cb2.wav", constant(24576, 4096)), 1, 0); // sum 0.25
    _driver_audio_callback(nullptr, buf.data(), (int)buf.size());
    const int16_t *s = (const int16_t *)buf.data();
    // 0.25 of 32767 rounds to 8192 on every build. SDL's scalar conversion truncates it to 8191, one step low: an
    // SDL built without SSE2 has only that one, and the SSE2 one falls back to it for a buffer off 16-byte alignment.
    for (int i = 0; i < 2048; i++)
        ASSERT_EQ(s[i], 8192) << "value " << i;
}

TEST_F(AudioTest, CallbackSourceLoopsAndIsOwned) {
    // A callback source that fills every value it is asked for with 0.5 and reports all of them
    // filled.
    struct Half : AudioCallback {
        int get_samples(float *out, int n) override {
            for (int i = 0; i < n; i++)
                out[i] = 0.5f;
            return n;
        }
    };
    // Added at volume 1; it must keep giving 0.5 across three blocks and stay as one voice.
    int id = driver_audio_callback_add(new Half, 1);
    ASSERT_GT(id, 0);
    for (int blk = 0; blk < 3; blk++) {
        std::vector<float> out = block();
        EXPECT_EQ(out[0], 0.5f);
        EXPECT_EQ(out[N - 1], 0.5f);
    }
    EXPECT_EQ(voices(), 1);
    // A NaN volume is refused with id 0.
    EXPECT_EQ(driver_audio_callback_add(new Half, NAN), 0) << "NaN volume";
}

} // namespace

namespace {

TEST_F(AudioTest, DamagedOggStreamsPlayWhatTheyHold) {
    std::string ogg;
    ASSERT_TRUE(read_file(testdata("tone44_stereo.ogg"), ogg)) << "test sound missing";
    std::string flipped = ogg;
    // From a third of the way in, every 97th byte is XORed with 0x5a, which leaves the start of
    // the file intact.
    for (size_t i = flipped.size() / 3; i < flipped.size(); i += 97)
        flipped[i] ^= 0x5a;
    struct Row {
        const char *name;
        std::string bytes;
        int opens; // 1: the decoder opens, 0: refused, -1: either (the decoder's own call)
    } rows[] = {
        {"cut in the middle", ogg.substr(0, ogg.size() / 2), 1},
        {"headers only", ogg.substr(0, 4000), 1},
        {"bytes flipped after the headers", flipped, -1},
        {"not Ogg at all", std::string(3000, 'x'), 0},
    };
    for (auto &row : rows) {
        SetUp();
        std::string path = dir + "/damaged.ogg";
        write_text(path, row.bytes);
        int id = driver_audio_stream_load(path.c_str(), false);
        testing::internal::CaptureStdout();
        driver_audio_stream_play(id, 1, 0);
        std::string log = testing::internal::GetCapturedStdout();
        // Only rows with a fixed outcome check whether the decoder's open call logged a failure.
        if (row.opens >= 0) {
            EXPECT_EQ(log.find("(stb_vorbis_open_memory)") == std::string::npos, row.opens == 1)
                << row.name << ": " << log;
        }
        // Eighty blocks of the looping voice: every value must be finite and within -1..1, and the
        // voice must still be there at the end.
        for (int blk = 0; blk < 80; blk++) {
            std::vector<float> out = block();
            for (float x : out)
                ASSERT_TRUE(std::isfinite(x) && fabsf(x) <= 1.0f) << row.name << ": mix holds " << x;
        }
        EXPECT_EQ(voices(), 1) << row.name << ": the looping voice stays";
        driver_audio_stream_stop(id);
    }
}

// Files that crashed, stalled or flooded the log: each refused with the loader's one line and id 0, or, as a stream,
// registered but silent, its failure logged once until the file changes.
TEST_F(AudioTest, HostileSoundFiles) {
    // The corpus lies under KIV_SOURCE_DIR when that is set, otherwise under the parent of the
    // working directory.
    const std::string corpus =
        std::string(getenv("KIV_SOURCE_DIR") ? getenv("KIV_SOURCE_DIR") : "..") + "/tests/fuzz/corpus/sound/";
    struct Row {
        const char *file, *as; // the corpus file and the name it is loaded under
        int kind;              // 0: sample, 1: stream
        const char *log;       // the failure line after "_mixer: error in "
    } rows[] = {
        {"data_claims_2gb.wav", "big.wav", 0, "_sample_load_wav '%s': a chunk size points past the end of the file"},
        {"riff_zero_data_4gb.wav", "zero.wav", 0,
         "_sample_load_wav '%s': a chunk size points past the end of the file"},
        {"damaged_164.ogg", "d.ogg", 0, "_sample_load_ogg '%s' (stb_vorbis_decode_memory): not an Ogg Vorbis file"},
        {"damaged_164.ogg", "d.ogg", 1, "_stream_load_ogg '%s' (stb_vorbis_open_memory): not an Ogg Vorbis file"},
        {"stalls_stb_4057.ogg", "s.ogg", 0, "_sample_load_ogg '%s' (stb_vorbis_decode_memory): not an Ogg Vorbis file"},
        {"data_claims_2gb.wav", "w.ogg", 1, "_stream_load_ogg '%s' (stb_vorbis_open_memory): not an Ogg Vorbis file"},
    };
    for (const Row &r : rows) {
        // Each file is copied under its row's name, and the name picks the loader; for example,
        // the WAV bytes saved as w.ogg go to the Ogg stream loader.
        std::string bytes, path = dir + "/" + r.as;
        ASSERT_TRUE(read_file(corpus + r.file, bytes)) << r.file;
        write_text(path, bytes);
        unsigned long before = driver_audio_memused();
        char want[512];
        // The expected line is "_mixer: error in " followed by the row's text, with the path put
        // in for %s.
        snprintf(want, sizeof want, (std::string("_mixer: error in ") + r.log + "\n").c_str(), path.c_str());
        testing::internal::CaptureStdout();
        int id = r.kind ? driver_audio_stream_load(path.c_str(), false) : driver_audio_sample_load(path.c_str());
        if (r.kind)
            driver_audio_stream_play(id, 1, 0);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(want), std::string::npos) << r.file << ": expected '" << want << "' in '" << log << "'";
        // A refused load must leave the memory count where it was.
        EXPECT_EQ(driver_audio_memused(), before) << r.file;
        if (!r.kind) {
            EXPECT_EQ(id, 0) << r.file;
            continue;
        }
        testing::internal::CaptureStdout();
        // A second play of the unchanged file must print only its stream_play line, not the error
        // again, and the block must hold no value above 0.
        driver_audio_stream_play(id, 1, 0);
        std::vector<float> out = block();
        log = testing::internal::GetCapturedStdout();
        std::string line = "_mixer: stream_play " + std::to_string(id) + "\n";
        EXPECT_TRUE(std::count(log.begin(), log.end(), '\n') == 1 && log.find(line) != std::string::npos)
            << r.file << ": an unchanged file is not tried again: " << log;
        EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0.0f) << r.file;
        driver_audio_stream_stop(id);
    }
}

} // namespace
