/*
 * Implements the rings that carry display data from the audio thread to the editor, and points the
 * settings holder at a per-user file. In FrameFifo each side writes only its own index, and one
 * slot always stays empty, so equal indices mean empty. WaveformRing stores channel means and
 * never blocks the producer: it overwrites unread samples and caps the shared count.
 */
#include "processing/EditorSharedData.h"

#include <algorithm>

//==============================================================================
bool FrameFifo::push (const float* frame) noexcept
{
    const auto numSlots = (int) slots.size();
    const auto r = readIndex.load (std::memory_order_acquire);
    const auto w = writeIndex.load (std::memory_order_relaxed);

    // Equal indices count as all slots free. With 10 slots, r = 3 and w = 2, one slot is free, so
    // the ring is full at 9 frames. With no slots the value is 0 and the push fails.
    const auto freeSlots = w < r ? r - w : numSlots - w + r;

    if (freeSlots <= 1)
        return false;

    auto& slot = slots[(size_t) w];
    std::copy (frame, frame + slot.size(), slot.begin());

    // Publishes the frame: the store comes after the copy.
    writeIndex.store (w + 1 == numSlots ? 0 : w + 1, std::memory_order_release);
    return true;
}

bool FrameFifo::pop (float* destination) noexcept
{
    const auto numSlots = (int) slots.size();
    const auto r = readIndex.load (std::memory_order_relaxed);
    const auto w = writeIndex.load (std::memory_order_acquire);

    // With 10 slots, r = 8 and w = 2, available is 10 - 8 + 2 = 4.
    const auto available = w >= r ? w - r : numSlots - r + w;

    if (available == 0)
        return false;

    const auto& slot = slots[(size_t) r];
    std::copy (slot.begin(), slot.end(), destination);

    // Frees the slot for the producer: the store comes after the copy.
    readIndex.store (r + 1 == numSlots ? 0 : r + 1, std::memory_order_release);
    return true;
}

void FrameFifo::reset() noexcept
{
    // Moves the read position up to the last published write, which drops every frame written so
    // far.
    readIndex.store (writeIndex.load (std::memory_order_acquire), std::memory_order_release);
}

void FrameFifo::resize (int numFrames)
{
    // Indices are zeroed before the slots change size, so neither index can point past the new
    // slot count.
    writeIndex.store (0);
    readIndex.store (0);

    slots.resize ((size_t) std::max (numFrames, 0));

    for (auto& slot : slots)
        slot.resize ((size_t) frameLength, 0.0f);
}

//==============================================================================
void WaveformRing::push (const float* const* channels, int numSamples, int numChannels) noexcept
{
    const auto length = (int) samples.size();

    // A ring that was never prepared, or a block without channels, has nothing to store.
    if (length == 0 || numChannels < 1 || numSamples < 1)
        return;

    const auto channelCount = (float) numChannels;

    for (int i = 0; i < numSamples; ++i)
    {
        float sum = 0.0f;

        for (int c = 0; c < numChannels; ++c)
            sum += channels[c][i];

        // For example, a left sample of 0.2 and a right sample of 0.6 store 0.4.
        samples[(size_t) writeIndex].store (sum / channelCount);

        if (++writeIndex == length)
            writeIndex = 0;
    }

    // A block longer than the ring overwrites itself, so at most `length` samples can be new.
    const auto added = std::min (numSamples, length);
    auto current = numAvailable.load (std::memory_order_relaxed);

    // The loop adds and caps in one step; if a pop changes the count in between, the exchange
    // fails and refreshes `current`, so that decrement is not lost.
    while (! numAvailable.compare_exchange_weak (current, std::min (current + added, length),
                                                 std::memory_order_release, std::memory_order_relaxed))
    {
    }
}

float WaveformRing::pop() noexcept
{
    const auto length = (int) samples.size();

    if (length == 0)
        return 0.0f;

    const auto value = samples[(size_t) readIndex].load();

    if (++readIndex == length)
        readIndex = 0;

    // The count falls by one for each sample taken, which keeps it in step with the producer's
    // increments.
    numAvailable.fetch_sub (1, std::memory_order_acq_rel);
    return value;
}

void WaveformRing::reset (int numSamples)
{
    samples.resize ((size_t) std::max (numSamples, 0));

    for (auto& s : samples)
        s.store (0.0f);

    readIndex = 0;
    writeIndex = 0;
    numAvailable.store (0);
}

//==============================================================================
EditorSharedData::EditorSharedData()
{
    initialiseUserSettings();
}

void EditorSharedData::initialiseUserSettings()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "RoraduRar2";
    options.filenameSuffix = ".settings";
    options.folderName = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                             .getChildFile ("Roridod")
                             .getChildFile ("RoraduRar2")
                             .getFullPathName();
    options.osxLibrarySubFolder = "Application Support";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    // Changes are written out 3000 ms after the last one, so a burst of changes writes the file
    // once.
    options.millisecondsBeforeSaving = 3000;
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.processLock = nullptr;

    appProperties.setStorageParameters (options);
}
