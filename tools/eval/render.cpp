// Offline renderer: runs a WAV file through the plug-in's processor, exactly as a host would (blocks
// of a fixed size, parameters set through their host-facing objects), removes the reported latency
// and writes the result as a float WAV of the same length.
//
//   roradurar_render in.wav out.wav [--block N] [--param id=value ...]
//
// Parameter values are given in their own units (dB, ms, Hz, 0/1), converted with the parameter's
// range.
// JuceHeader.h declares createPluginFilter, which the shared code defines.
#include <JuceHeader.h>

namespace
{
int fail (const juce::String& message)
{
    std::fprintf (stderr, "%s\n", message.toRawUTF8());
    return 1;
}

bool setParameter (juce::AudioProcessor& processor, const juce::String& id, float value)
{
    for (auto* p : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (withId->getParameterID() == id)
            {
                withId->setValueNotifyingHost (withId->convertTo0to1 (value));
                return true;
            }
    return false;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (argc < 3)
        return fail ("usage: roradurar_render in.wav out.wav [--block N] [--param id=value ...]");

    const juce::File inFile (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::File outFile (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    int blockSize = 512;
    std::vector<std::pair<juce::String, float>> params;

    for (int i = 3; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--block" && i + 1 < argc)
            blockSize = juce::jmax (1, juce::String (argv[++i]).getIntValue());
        else if (arg == "--param" && i + 1 < argc)
        {
            const juce::String kv (argv[++i]);
            params.emplace_back (kv.upToFirstOccurrenceOf ("=", false, false),
                                 kv.fromFirstOccurrenceOf ("=", false, false).getFloatValue());
        }
        else
            return fail ("unknown argument: " + arg);
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (inFile.createInputStream().release(), true));
    if (reader == nullptr)
        return fail ("cannot read " + inFile.getFullPathName());

    const auto numChannels = (int) reader->numChannels;
    const auto length = (int) reader->lengthInSamples;
    const auto sampleRate = reader->sampleRate;
    if (numChannels < 1 || numChannels > 2)
        return fail ("only mono and stereo files");

    juce::AudioBuffer<float> input (numChannels, length);
    reader->read (&input, 0, length, 0, true, true);

    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    const auto layout = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (layout);
    buses.outputBuses.add (layout);
    if (! processor->setBusesLayout (buses))
        return fail ("layout refused");

    for (const auto& [id, value] : params)
        if (! setParameter (*processor, id, value))
            return fail ("unknown parameter " + id);

    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    const auto latency = processor->getLatencySamples();

    // Feed the file followed by enough silence to flush the latency, then drop the first `latency`
    // samples so the output lines up with the input.
    const auto total = length + latency;
    juce::AudioBuffer<float> output (numChannels, total);
    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;

    for (int pos = 0; pos < total; pos += blockSize)
    {
        const auto n = juce::jmin (blockSize, total - pos);
        block.setSize (numChannels, n, false, false, true);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            block.clear (ch, 0, n);
            const auto available = juce::jlimit (0, n, length - pos);
            if (available > 0)
                block.copyFrom (ch, 0, input, ch, pos, available);
        }
        processor->processBlock (block, midi);
        for (int ch = 0; ch < numChannels; ++ch)
            output.copyFrom (ch, pos, block, ch, 0, n);
    }
    processor->releaseResources();

    outFile.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (outFile.createOutputStream().release(), sampleRate, (unsigned) numChannels, 32, {}, 0));
    if (writer == nullptr)
        return fail ("cannot write " + outFile.getFullPathName());
    writer->writeFromAudioSampleBuffer (output, latency, length);

    std::printf ("rendered %d samples, %d channel(s), latency %d\n", length, numChannels, latency);
    return 0;
}
