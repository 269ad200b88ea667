// The match intro: splash, "ZYRN.", the rotating and zooming grid, the arena at rest.
#pragma once

void playMatchIntro();
