// The exchange block between the audio thread and the editor: frame FIFOs, waveform rings, the
// preparation facts and the user-settings options.

#include "processing/EditorSharedData.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace
{
using Frame = std::array<float, FrameFifo::frameLength>;

// Builds a tagged frame: every element equals value except the ends, so frameOf (3) is 3.25, 3,
// ..., 3, 2.75, and comparing whole frames checks both order and completeness.
Frame frameOf (float value)
{
    Frame f;
    f.fill (value);
    // Distinct first and last values catch a copy that is cut short or shifted.
    f.front() = value + 0.25f;
    f.back() = value - 0.25f;
    return f;
}

// Derives the queued count from the two indices without popping, wrapping a negative difference:
// with 10 slots, write 2 and read 7 gives -5 + 10 = 5 frames.
int framesAvailable (const FrameFifo& fifo)
{
    const auto n = (int) fifo.slots.size();
    const auto d = fifo.writeIndex.load() - fifo.readIndex.load();
    return d < 0 ? d + n : d;
}
} // namespace

TEST (FrameFifo, HoldsOneFrameLessThanItsSlots)
{
    // Two slots is the smallest ring that can hold anything, with room for a single frame.
    for (const int slots : { 10, 5, 2 })
    {
        SCOPED_TRACE (testing::Message() << slots << " slots");
        FrameFifo fifo;
        fifo.resize (slots);

        // Fills the queue to its capacity of slots - 1, since equal indices count as empty in
        // framesAvailable.
        for (int i = 0; i < slots - 1; ++i)
            EXPECT_TRUE (fifo.push (frameOf ((float) i).data())) << "push " << i;

        // Full: the next frame is dropped and nothing already queued changes.
        EXPECT_FALSE (fifo.push (frameOf (99.0f).data()));
        EXPECT_EQ (framesAvailable (fifo), slots - 1);

        Frame out;
        // The first pop returns the oldest frame, tag 0, not the rejected 99.
        ASSERT_TRUE (fifo.pop (out.data()));
        EXPECT_EQ (out, frameOf (0.0f));

        // One pop frees room for exactly one more.
        EXPECT_TRUE (fifo.push (frameOf (100.0f).data()));
        EXPECT_FALSE (fifo.push (frameOf (101.0f).data()));

        // Frames 1 to slots - 2 come out in push order. With two slots this loop runs zero times
        // and frame 100 follows at once.
        for (int i = 1; i < slots - 1; ++i)
        {
            ASSERT_TRUE (fifo.pop (out.data()));
            EXPECT_EQ (out, frameOf ((float) i));
        }

        ASSERT_TRUE (fifo.pop (out.data()));
        EXPECT_EQ (out, frameOf (100.0f));
        // Once drained, pop reports failure rather than repeating a stale frame.
        EXPECT_FALSE (fifo.pop (out.data()));
    }
}

TEST (FrameFifo, EmptyOrUnpreparedFifoLeavesTheDestinationAlone)
{
    // A distinct pattern, with ends -6.75 and -7.25, so any partial write into the destination
    // shows up.
    const auto untouched = frameOf (-7.0f);

    // Never resized, so there are no slots: push and pop both fail.
    FrameFifo unprepared;
    auto out = untouched;
    EXPECT_FALSE (unprepared.push (frameOf (1.0f).data()));
    EXPECT_FALSE (unprepared.pop (out.data()));
    EXPECT_EQ (out, untouched);

    FrameFifo one;
    one.resize (1);
    EXPECT_FALSE (one.push (frameOf (1.0f).data())) << "a single slot can never hold a frame";

    FrameFifo empty;
    // Prepared but empty: pop fails and must not copy a slot into out.
    empty.resize (10);
    EXPECT_FALSE (empty.pop (out.data()));
    EXPECT_EQ (out, untouched);
}

TEST (FrameFifo, FramesComeOutInPushOrderAcrossTheWrap)
{
    FrameFifo fifo;
    fifo.resize (10);

    // Pushes and pops in uneven bursts, so both indices wrap several times at different phases.
    const int bursts[] = { 3, 7, 9, 1, 4, 8, 2, 9, 5, 6 };
    // nextIn moves only on an accepted push, so a frame dropped while full leaves no gap in the
    // expected sequence.
    float nextIn = 0.0f, nextOut = 0.0f;
    Frame out;

    for (const auto burst : bursts)
    {
        for (int i = 0; i < burst; ++i)
            if (fifo.push (frameOf (nextIn).data()))
                nextIn += 1.0f;

        // Pops about half of each burst, rounded up (burst 7 gives 4), so the queue builds up and
        // later bursts hit the full case.
        for (int i = 0; i < (burst + 1) / 2; ++i)
        {
            if (! fifo.pop (out.data()))
                break;

            EXPECT_EQ (out, frameOf (nextOut));
            nextOut += 1.0f;
        }
    }

    // Drains what is left so that every accepted frame is checked.
    while (fifo.pop (out.data()))
    {
        EXPECT_EQ (out, frameOf (nextOut));
        nextOut += 1.0f;
    }

    // Equal counts mean each accepted frame came out exactly once.
    EXPECT_EQ (nextOut, nextIn);
    EXPECT_GT (nextIn, 30.0f) << "the sequence should have wrapped the ring several times";
}

TEST (FrameFifo, ResetDiscardsUnreadFramesOnly)
{
    FrameFifo fifo;
    fifo.resize (10);

    for (int i = 0; i < 6; ++i)
        fifo.push (frameOf ((float) i).data());

    // reset moves the read index up to the write index instead of zeroing both, so the producer's
    // index is not written by the consumer side.
    const auto writeBefore = fifo.writeIndex.load();
    fifo.reset();
    EXPECT_EQ (fifo.writeIndex.load(), writeBefore) << "the producer's index belongs to the producer";
    EXPECT_EQ (fifo.readIndex.load(), writeBefore);

    Frame out;
    EXPECT_FALSE (fifo.pop (out.data()));

    // After reset the full capacity of 9 frames is free again, so all nine pushes succeed.
    for (int i = 10; i < 19; ++i)
        EXPECT_TRUE (fifo.push (frameOf ((float) i).data()));

    for (int i = 10; i < 19; ++i)
    {
        ASSERT_TRUE (fifo.pop (out.data()));
        EXPECT_EQ (out, frameOf ((float) i));
    }
}

TEST (FrameFifo, ResizeToTheSameSizeEmptiesAndKeepsTheStorage)
{
    FrameFifo fifo;
    fifo.resize (10);
    ASSERT_EQ (fifo.slots.size(), 10u);

    std::vector<const float*> storage;

    // Each slot holds frameLength floats. Its buffer address is recorded so that a later
    // reallocation can be detected.
    for (const auto& slot : fifo.slots)
    {
        EXPECT_EQ (slot.size(), (size_t) FrameFifo::frameLength);
        storage.push_back (slot.data());
    }

    for (int i = 0; i < 4; ++i)
        fifo.push (frameOf ((float) i).data());

    Frame out;
    fifo.pop (out.data());

    // Resizing to the current size zeroes both indices, dropping the three unread frames, and
    // keeps every slot's buffer.
    fifo.resize (10);
    EXPECT_EQ (fifo.readIndex.load(), 0);
    EXPECT_EQ (fifo.writeIndex.load(), 0);
    EXPECT_FALSE (fifo.pop (out.data()));

    for (size_t i = 0; i < fifo.slots.size(); ++i)
        EXPECT_EQ (fifo.slots[i].data(), storage[i]) << "slot " << i << " was reallocated";
}

TEST (FrameFifo, ConcurrentProducerAndConsumerSeeWholeFramesInOrder)
{
    FrameFifo fifo;
    fifo.resize (10);

    constexpr int numFrames = 20000;
    std::atomic<bool> producerDone { false };

    // The producer retries on a full queue until each frame is accepted, so exactly numFrames
    // frames are sent.
    std::thread producer ([&] {
        Frame f;

        for (int i = 0; i < numFrames;)
        {
            // The whole frame carries one value, so a popped frame with mixed values was copied
            // while it was being written.
            f.fill ((float) i);

            if (fifo.push (f.data()))
                ++i;
            else
                std::this_thread::yield();
        }

        producerDone = true;
    });

    int expected = 0, tornFrames = 0, outOfOrder = 0;
    Frame out;

    while (expected < numFrames)
    {
        if (! fifo.pop (out.data()))
        {
            std::this_thread::yield();
            continue;
        }

        // A frame whose value is not the next expected one counts as out of order.
        if (out.front() != (float) expected)
            ++outOfOrder;

        for (const auto v : out)
            if (v != out.front())
            {
                ++tornFrames;
                break;
            }

        // Resyncs to the value just seen, so one skipped frame is counted once instead of making
        // every later frame fail.
        expected = (int) out.front() + 1;
    }

    // Joins before checking, so the producer has finished and the queue should be drained.
    producer.join();
    EXPECT_TRUE (producerDone.load());
    EXPECT_EQ (tornFrames, 0);
    EXPECT_EQ (outOfOrder, 0);
    EXPECT_FALSE (fifo.pop (out.data()));
}

//==============================================================================
TEST (WaveformRing, StoresThePerSampleMeanOfTheChannels)
{
    // Each channel is constant, so every stored sample equals the channel mean; for example 1 and
    // 0 give 0.5.
    const struct { const char* name; std::vector<std::vector<float>> channels; float expected; } cases[] = {
        { "stereo, left 1 right 0", { { 1.0f, 1.0f, 1.0f }, { 0.0f, 0.0f, 0.0f } }, 0.5f },
        { "mono is stored unchanged", { { -0.3f, -0.3f, -0.3f } }, -0.3f },
        { "three channels", { { 0.3f, 0.3f, 0.3f }, { 0.6f, 0.6f, 0.6f }, { -0.3f, -0.3f, -0.3f } }, (0.3f + 0.6f - 0.3f) / 3.0f },
    };

    for (const auto& c : cases)
    {
        WaveformRing ring;
        ring.reset (EditorSharedData::waveformLength);

        std::vector<const float*> pointers;

        for (const auto& ch : c.channels)
            pointers.push_back (ch.data());

        // Pushes 3 samples from each channel.
        ring.push (pointers.data(), 3, (int) pointers.size());
        ASSERT_EQ (ring.numAvailable.load(), 3) << c.name;

        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ (ring.pop(), c.expected) << c.name;

        EXPECT_EQ (ring.numAvailable.load(), 0) << c.name;
        // Each pop advances readIndex by one.
        EXPECT_EQ (ring.readIndex, 3) << c.name;
    }
}

TEST (WaveformRing, OverrunOverwritesTheOldestAndCapsTheCount)
{
    WaveformRing ring;
    ring.reset (4096);

    std::vector<float> block (5000);

    for (size_t i = 0; i < block.size(); ++i)
        block[i] = (float) i;

    const float* channel = block.data();
    // 5000 samples into 4096 positions: the write index wraps once and stops at 5000 - 4096 = 904.
    ring.push (&channel, (int) block.size(), 1);

    EXPECT_EQ (ring.writeIndex, 904);
    // push never moves the read index. The count is capped at the ring length instead.
    EXPECT_EQ (ring.readIndex, 0);
    EXPECT_EQ (ring.numAvailable.load(), 4096);

    // The ring holds samples 904 to 4999 of the block: positions below 904 were written twice.
    for (int pos = 0; pos < 4096; ++pos)
        ASSERT_EQ (ring.samples[(size_t) pos].load(), (float) (pos < 904 ? pos + 4096 : pos)) << pos;

    // Three blocks of 2048 without a pop: the count stays at the ring length.
    WaveformRing second;
    second.reset (4096);

    for (int i = 0; i < 3; ++i)
        second.push (&channel, 2048, 1);

    EXPECT_EQ (second.numAvailable.load(), 4096);
    // 3 × 2048 = 6144 samples wrap once, leaving writeIndex at 6144 % 4096 = 2048.
    EXPECT_EQ (second.writeIndex, (3 * 2048) % 4096);
}

TEST (WaveformRing, PopWrapsAndEmptyBlocksOrUnpreparedRingsStoreNothing)
{
    WaveformRing ring;

    // Not prepared yet: nothing to store into, nothing to read.
    const float one = 1.0f;
    const float* channel = &one;
    // An unprepared ring has no samples, so the push stores nothing and pop yields 0.
    ring.push (&channel, 1, 1);
    EXPECT_EQ (ring.numAvailable.load(), 0);
    EXPECT_EQ (ring.pop(), 0.0f);

    ring.reset (8);
    std::vector<float> block { 1, 2, 3, 4, 5, 6 };
    channel = block.data();
    // Values 1 to 6 land at positions 0 to 5. Five pops leave one sample available and readIndex
    // at 5.
    ring.push (&channel, 6, 1);

    for (float expected : { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f })
        EXPECT_EQ (ring.pop(), expected);

    ring.push (&channel, 0, 1);
    EXPECT_EQ (ring.numAvailable.load(), 1) << "a block of zero samples changes nothing";

    ring.push (&channel, 4, 1); // wraps: positions 6, 7, 0, 1
    EXPECT_EQ (ring.writeIndex, 2);
    EXPECT_EQ (ring.numAvailable.load(), 5);

    // Reading resumes at position 5, which still holds 6, then wraps through positions 6, 7, 0 and
    // 1, ending readIndex at 2.
    for (float expected : { 6.0f, 1.0f, 2.0f, 3.0f, 4.0f })
        EXPECT_EQ (ring.pop(), expected);

    EXPECT_EQ (ring.readIndex, 2);
    EXPECT_EQ (ring.numAvailable.load(), 0);

    // reset clears values, indices and count, keeping the length.
    ring.reset (8);
    EXPECT_EQ (ring.samples.size(), 8u);
    EXPECT_EQ (ring.readIndex + ring.writeIndex + ring.numAvailable.load(), 0);

    // reset also zeroes every stored value, not just the indices.
    for (const auto& s : ring.samples)
        EXPECT_EQ (s.load(), 0.0f);
}

//==============================================================================
TEST (EditorSharedData, ConstructionDefaults)
{
    EditorSharedData data;

    // Defaults of 48000 Hz and an FFT size of 2048, both held as floats.
    EXPECT_EQ (data.sampleRate.load(), 48000.0f);
    EXPECT_EQ (data.fftSize.load(), 2048.0f);
    EXPECT_EQ (data.latencySamples.load(), 0);
    EXPECT_FALSE (data.isStereo.load());
    EXPECT_EQ (data.apvts, nullptr);

    // All four FIFOs start with no slots, so they reject frames until resized.
    for (const auto* fifo : { &data.inputSpectrumFifo, &data.outputSpectrumFifo, &data.removedSpectrumFifo, &data.gainFifo })
    {
        EXPECT_TRUE (fifo->slots.empty());
        EXPECT_EQ (fifo->readIndex.load() + fifo->writeIndex.load(), 0);
    }

    // Both waveform rings start empty, with zero length.
    for (const auto* ring : { &data.inputWaveform, &data.outputWaveform })
    {
        EXPECT_TRUE (ring->samples.empty());
        EXPECT_EQ (ring->readIndex + ring->writeIndex + ring->numAvailable.load(), 0);
    }
}

TEST (EditorSharedData, UserSettingsLiveInOneFilePerUser)
{
    EditorSharedData data;
    const auto& options = data.appProperties.getStorageParameters();

    EXPECT_EQ (options.applicationName, juce::String ("RoraduRar2"));
    EXPECT_EQ (options.filenameSuffix, juce::String (".settings"));
    EXPECT_EQ (options.osxLibrarySubFolder, juce::String ("Application Support"));
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsXML);
    // Changes are saved 3000 ms after the last edit, as XML, in a per-user file.
    EXPECT_EQ (options.millisecondsBeforeSaving, 3000);
    EXPECT_FALSE (options.commonToAllUsers);
    EXPECT_FALSE (options.ignoreCaseOfKeyNames);
    EXPECT_FALSE (options.doNotSave);
    EXPECT_EQ (options.processLock, nullptr);

    // The settings file sits in the user application data directory, under the fixed folder names,
    // and is named after the application with the .settings suffix.
    const auto expectedFile = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                  .getChildFile ("Roridod")
                                  .getChildFile ("RoraduRar2")
                                  .getChildFile ("RoraduRar2.settings");
    EXPECT_EQ (options.getDefaultFile(), expectedFile);
}
