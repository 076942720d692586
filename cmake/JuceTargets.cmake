# The plug-in: one shared code target (QuenorNimbra) that holds the processor, the editor and the
# backdrop, linked into the VST3 here and into the CLAP module by src/clap.

juce_add_plugin(QuenorNimbra
    PRODUCT_NAME "Quenor Nimbra"
    COMPANY_NAME "Quenor Nimbra"
    BUNDLE_ID "audio.quenornimbra.reverb"
    VERSION 0.24.0
    PLUGIN_MANUFACTURER_CODE Quen
    PLUGIN_CODE QnRv
    FORMATS VST3
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    VST3_CATEGORIES Fx Reverb Stereo
    COPY_PLUGIN_AFTER_BUILD FALSE)  # scripts/build installs, so test builds never touch ~/.vst3

target_compile_definitions(QuenorNimbra
    PUBLIC
        # 7.0.5 defaults to 1, which changes the VST3 class IDs and state format and needs VST2 headers.
        JUCE_VST3_CAN_REPLACE_VST2=0
        # The project is GPL-3.0, like Debian's JUCE, so the splash screen may go.
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        # Debian strips the bundled codecs and its CMake package does not link the system ones.
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1)

target_link_libraries(QuenorNimbra
    PUBLIC
        quenor_dsp
    PRIVATE
        juce::juce_audio_utils
        juce::juce_opengl
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_lto_flags)

# g++ 12 warns inside JUCE and the VST3 SDK; those warnings are silenced for the JUCE targets only.
target_compile_options(QuenorNimbra PRIVATE -Wno-dangling-pointer -Wno-stringop-overflow)
target_compile_options(QuenorNimbra_VST3 PRIVATE -Wno-dangling-pointer -Wno-stringop-overflow)
# With link-time optimisation the VST3 SDK's code is compiled again at the link, where they show up too.
target_link_options(QuenorNimbra_VST3 PRIVATE -Wno-dangling-pointer -Wno-stringop-overflow)

target_include_directories(QuenorNimbra PUBLIC "${CMAKE_SOURCE_DIR}/src")

# quenor_link_shared_code(target): lets a test or tool program call into the shared code target.
# The JUCE modules are linked privately into QuenorNimbra (their sources would otherwise be compiled
# again into every consumer), so the consumer takes the include paths and definitions from it.
function(quenor_link_shared_code target)
    target_link_libraries(${target} PRIVATE QuenorNimbra)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:QuenorNimbra,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:QuenorNimbra,COMPILE_DEFINITIONS>)
    target_compile_options(${target} PRIVATE -Wno-dangling-pointer -Wno-stringop-overflow)
endfunction()
