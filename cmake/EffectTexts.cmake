# The effects as video makers meet them: the title the editors show, one short sentence of
# what the effect does (the frei0r explanation, so GStreamer, gst-inspect and Pitivi show it
# too), the sentences after it in the editors' descriptions, the words for the random pattern
# and for the Moving pattern switch, and Shotcut's search keywords. Keyed by frei0r filter
# (cmake/EffectCatalogue.cmake); the module's own names ("Film Gain") stay what velfx, ffmpeg
# and GStreamer call the effects.
set(VEL_TEXT_vel-film-gain_TITLE "Film Grain")
set(VEL_TEXT_vel-film-gain_WHAT "Adds film grain to the picture.")
set(VEL_TEXT_vel-film-gain_MORE
    "Every pixel is lightened or darkened at random, the same in its three colour channels, so the grain changes brightness and not colour.")
set(VEL_TEXT_vel-film-gain_PATTERN grain)
set(VEL_TEXT_vel-film-gain_KEYWORDS "grain noise film dots random seed film gain")
set(VEL_TEXT_vel-film-gain_MOVING
    "New grain every frame, as on film; off, the grain stands still over the moving picture.")

set(VEL_TEXT_vel-solarize_TITLE "Solarize")
set(VEL_TEXT_vel-solarize_WHAT "Turns the brightest colours dark, as an overexposed photograph does.")
set(VEL_TEXT_vel-solarize_MORE
    "Every colour value of 128 or more is folded back to 255 minus itself, so bright areas turn dark and keep their outlines.")
set(VEL_TEXT_vel-solarize_KEYWORDS "solarize invert negative fold colours")

set(VEL_TEXT_vel-splash_TITLE "Splash")
set(VEL_TEXT_vel-splash_WHAT "Scatters the picture into a fine splatter.")
set(VEL_TEXT_vel-splash_MORE
    "Every pixel takes the colour of a pixel chosen at random a few pixels away (3 to the left or up, 4 to the right or down at most).")
set(VEL_TEXT_vel-splash_PATTERN pattern)
set(VEL_TEXT_vel-splash_KEYWORDS "scatter splatter noise jitter random seed")
set(VEL_TEXT_vel-splash_MOVING "A new pattern every frame; off, the pattern stands still.")

# Amount, on every effect: in the frei0r hosts a fraction, in the editors a percentage.
set(VEL_TEXT_AMOUNT_FRACTION
    "How much of the effect shows: 1 is the full effect, 0 the picture as it was, and values between mix the two.")
set(VEL_TEXT_AMOUNT_PERCENT
    "How much of the effect shows: 100 % is the full effect, 0 % the picture as it was, and values between mix the two.")
