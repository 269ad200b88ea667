// The sound library the game imports (FMOD for the handheld): the eight operations it calls.
// Our stand-in mixes the music module and the samples into one 22050 Hz stereo stream that the
// host pulls (device::renderAudio). Every call is written to the trace as
// "sound OPERATION ARGS...". Nothing here fails loudly: unusable files give a null handle and
// one line on standard error, and the game runs on silently.
#pragma once

struct FMUSIC_MODULE;
struct FSOUND_SAMPLE;

constexpr int FSOUND_FREE = -1;       // play on any free channel
constexpr int FSOUND_UNMANAGED = -2;  // a sample slot the caller manages

// Opens the mixer; TRUE (1) on success. A second call before FSOUND_Close does nothing more.
signed char FSOUND_Init(int mixRate, int maxChannels, unsigned int flags);
// Loads a Scream Tracker 3 module from a device path; null when it cannot be loaded.
FMUSIC_MODULE* FMUSIC_LoadSong(const char* devicePath);
// Sets the song's volume, 0 (silent) to 255 (full); linear in amplitude.
signed char FMUSIC_SetMasterVolume(FMUSIC_MODULE* song, int volume);
// Plays the song from its start, looping for ever.
signed char FMUSIC_PlaySong(FMUSIC_MODULE* song);
// The volume of every sample played, 0 to 255, linear; independent of the music's.
void FSOUND_SetSFXMasterVolume(int volume);
// Loads a mono PCM WAV from a device path; the same path gives the same handle (a cache), so
// loading on every pass costs nothing. Null when the file cannot be used.
FSOUND_SAMPLE* FSOUND_Sample_Load(int index, const char* devicePath, unsigned int mode,
                                  int memLength);
// Plays a sample once on a free channel (-1), over the music and other samples; the channel used,
// -1 when none (null sample or no mixer).
int FSOUND_PlaySound(int channel, FSOUND_SAMPLE* sample);
// Stops everything and releases the songs, the samples and the mixer.
void FSOUND_Close();
