// The body of FocusStage::processRunWide, included by FocusStage.cpp once for each instruction set
// it is built for (no include guard): QN_FOCUS_RUN names the function, QN_FOCUS_RUN_TARGET and
// QN_FOCUS_RUN_LAMBDA give its and its lambdas' target attributes. The AVX-512 build works in the
// same registers of eight floats (sixteen-float registers were tried and were slower here: they
// leave the core fewer ports for the rest of the loop) but has 32 of them, so far fewer values go
// to the stack and back in the cut loop. Both builds have the same bits.

// The block form of the wide builds, in passes over a run of samples. The dry analysis does not
// depend on the wet, the wet analysis only on the wet input, and neither on the cuts or the
// shaping; so everything that is not a recurrence works on eight samples at once, and the
// recurrences that are left run side by side, so that their latencies overlap. Every lane has
// the arithmetic of analyse and shape, in the same order:
//  1. the inputs limited, eight samples at a time;
//  2. sample by sample, the analysis recurrences: the dry's peak, mean and stereo powers in one
//     group of eight lanes, the 16 band filters with their envelopes in two more;
//  3. what the dry's powers say (balance, link, centre, the transient cut's targets), eight
//     samples at a time, then the band cuts' targets, one sample (eight lanes) at a time;
//  4. sample by sample, the cuts (the recurrences left), their gains and the shaping chain;
//  5. the transient gains and the centring, eight samples at a time.
QN_FOCUS_RUN_TARGET void FocusStage::QN_FOCUS_RUN (const float* dryLeft, const float* dryRight, float* wetLeft,
                                                   float* wetRight, int n) noexcept
{
    constexpr int N = wideRun;
    const int groups = (n + 7) / 8;
    const int padded = groups * 8;
    const FloatOct one = FloatOct::fill (1.0f);
    const FloatOct zero = FloatOct::fill (0.0f);

    // 1. The inputs (0 past the end of the run, so whole groups of eight can be read).
    alignas (32) float given[4][N];
    std::memcpy (given[0], dryLeft, static_cast<size_t> (n) * sizeof (float));
    std::memcpy (given[1], dryRight, static_cast<size_t> (n) * sizeof (float));
    std::memcpy (given[2], wetLeft, static_cast<size_t> (n) * sizeof (float));
    std::memcpy (given[3], wetRight, static_cast<size_t> (n) * sizeof (float));
    for (int i = n; i < padded; ++i)
        given[0][i] = given[1][i] = given[2][i] = given[3][i] = 0.0f;

    // Limited dry and wet as pairs left, right of each sample; the wet unlimited but finite.
    // (The wet pairs have room for the shaping chain to read past the run; see step 4.)
    alignas (32) float dryPairs[2 * N];
    alignas (32) float wetPairs[2 * (N + 8)];
    alignas (32) float wetOfSide[2][N];
    alignas (32) float bypass[2][N];
    {
        const FloatOct largest = FloatOct::fill (largestFloat);
        for (int g = 0; g < groups; ++g)
        {
            const int first = g * 8;
            storeInterleaved (limited (FloatOct::load (given[0] + first), 4.0f), limited (FloatOct::load (given[1] + first), 4.0f),
                              dryPairs + 2 * first);
            const FloatOct wl = FloatOct::load (given[2] + first);
            const FloatOct wr = FloatOct::load (given[3] + first);
            const FloatOct limitedLeft = limited (wl, 32.0f);
            const FloatOct limitedRight = limited (wr, 32.0f);
            storeInterleaved (limitedLeft, limitedRight, wetPairs + 2 * first);
            limitedLeft.store (wetOfSide[0] + first);
            limitedRight.store (wetOfSide[1] + first);
            keepWhere (absOf (wl) <= largest, wl).store (bypass[0] + first);
            keepWhere (absOf (wr) <= largest, wr).store (bypass[1] + first);
        }
    }

    alignas (32) float amountOf[N];
    bool allActive = true;
    if (focusSmoother.countdown <= 0)
    {
        // No ramp: next () would give the same value on every sample and change nothing.
        const float amount = shaped (focusSmoother.current);
        const FloatOct amounts = FloatOct::fill (amount);
        for (int g = 0; g < groups; ++g)
            amounts.store (amountOf + 8 * g);
        allActive = amount > 0.0f;
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            amountOf[i] = shaped (focusSmoother.next());
            allActive = allActive && amountOf[i] > 0.0f;
        }
    }
    for (int i = n; i < padded; ++i)
        amountOf[i] = 0.0f;
    // -dbToNeper x amount: a cut's exponent per dB.
    alignas (32) float exponentPerDbOf[N];
    for (int g = 0; g < groups; ++g)
        (FloatOct::fill (-dbToNeper) * FloatOct::load (amountOf + 8 * g)).store (exponentPerDbOf + 8 * g);

    // 2. Per sample: peak left, right, mean left, right, stereo power left, right, cross, - (a
    // lane that is not used), and the 16 band envelopes.
    alignas (32) float dryEnvelopes[8 * N];
    alignas (32) float bandEnvelopes[16 * N];
    {
        const FloatOct dryAttack = FloatOct::of (FloatQuad::load (peakAndMeanAttack.data()), FloatQuad::fill (stereoCoefficient));
        const FloatOct dryRelease = FloatOct::of (FloatQuad::load (peakAndMeanRelease.data()), FloatQuad::fill (stereoCoefficient));
        FloatOct dryState = FloatOct::of (FloatQuad::load (peakAndMeanEnvelope.data()), FloatQuad::load (stereoPower.data()));
        // The products left x left, right x right (three times) and left x right.
        const __m256i productIndex = _mm256_setr_epi32 (0, 1, 0, 1, 0, 1, 1, 0);
        const __m256i sideIndex = _mm256_setr_epi32 (0, 0, 0, 0, 1, 1, 1, 1);

        const FloatOct two = FloatOct::fill (2.0f);
        const FloatOct largest = FloatOct::fill (largestFloat);
        const FloatOct sixteen = FloatOct::fill (16.0f);
        FloatOct s1[2], s2[2], state[2];
        for (size_t set = 0; set < 2; ++set)
        {
            s1[set] = FloatOct::load (analysis.ic1eq.data() + 8 * set);
            s2[set] = FloatOct::load (analysis.ic2eq.data() + 8 * set);
            state[set] = FloatOct::load (bandEnvelope.data() + 8 * set);
        }

        for (int i = 0; i < n; ++i)
        {
            const FloatOct dry = pairInEveryLane (dryPairs + 2 * i);
            const FloatOct x = dry * lanesPicked (dry, productIndex);
            const FloatOct c = select (x > dryState, dryAttack, dryRelease);
            dryState = flushed ((one - c) * x + c * dryState);
            dryState.store (dryEnvelopes + 8 * i);

            const FloatOct inputs[2] { lanesPicked (dry, sideIndex), lanesPicked (pairInEveryLane (wetPairs + 2 * i), sideIndex) };
            for (size_t set = 0; set < 2; ++set)
            {
                const size_t first = set * 8;
                const FloatOct a2 = FloatOct::load (analysis.a2.data() + first);
                const FloatOct d = inputs[set] - s2[set];
                const FloatOct band = FloatOct::load (analysis.a1.data() + first) * s1[set] + a2 * d;
                const FloatOct low = a2 * s1[set] + s2[set] + FloatOct::load (analysis.a3.data() + first) * d;
                s1[set] = flushed (two * band - s1[set]);
                s2[set] = flushed (two * low - s2[set]);
                const FloatOct y = flushed (FloatOct::load (analysis.k.data() + first) * band);

                const FloatOct power = y * y;
                const FloatOct v = keepWhere (power <= largest, smallerOf (power, sixteen));
                const FloatOct ce = select (v > state[set], FloatOct::load (envelopeAttack.data() + first),
                                            FloatOct::load (envelopeRelease.data() + first));
                state[set] = flushed ((one - ce) * v + ce * state[set]);
                state[set].store (bandEnvelopes + 16 * i + first);
            }
        }
        for (int i = n; i < padded; ++i)
            zero.store (dryEnvelopes + 8 * i);

        dryState.low().store (peakAndMeanEnvelope.data());
        dryState.high().store (stereoPower.data());
        stereoPower[3] = 0.0f;
        for (size_t set = 0; set < 2; ++set)
        {
            s1[set].store (analysis.ic1eq.data() + 8 * set);
            s2[set].store (analysis.ic2eq.data() + 8 * set);
            state[set].store (bandEnvelope.data() + 8 * set);
        }
    }

    // 3. The dry's image and transients, eight samples at a time.
    alignas (32) float linkOf[N];
    alignas (32) float centreOf[N];
    alignas (32) float letGoPairs[2 * N];        // how far each side lets go: left, right
    alignas (32) float transientTargets[2 * N];  // left, right
    alignas (32) float transientReleases[2 * N]; // left, right
    for (int g = 0; g < groups; ++g)
    {
        const int first = g * 8;
        FloatOct column[8];
        transposed (dryEnvelopes + 8 * first, column);
        const FloatOct peakLeft = column[0], peakRight = column[1], meanLeft = column[2], meanRight = column[3];
        const FloatOct powerLeft = column[4], powerRight = column[5], cross = column[6];

        const FloatOct totalPower = powerLeft + powerRight;
        const FloatOct powerProduct = powerLeft * powerRight;
        const FloatOct positiveCross = largerOf (zero, cross);
        const OctMask balanced = totalPower > FloatOct::fill (1.0e-12f);
        const OctMask linked = balanced & (powerProduct > FloatOct::fill (1.0e-20f));
        const FloatOct leftShare = share (powerLeft / totalPower);
        const FloatOct overlap = share ((FloatOct::fill (4.0f) * powerProduct) / (totalPower * totalPower));
        const FloatOct correlation = share ((positiveCross * positiveCross) / powerProduct);
        const FloatOct half = FloatOct::fill (0.5f);
        const FloatOct balanceLeft = select (balanced, leftShare, half);
        const FloatOct balanceRight = select (balanced, one - leftShare, half);
        const FloatOct link = keepWhere (linked, shaped ((FloatOct::fill (0.85f) * correlation + FloatOct::fill (0.15f)) * overlap));
        keepWhere (linked, shaped (correlation * overlap)).store (centreOf + first);
        link.store (linkOf + first);

        const FloatOct ratioLeft = peakLeft / (meanLeft + FloatOct::fill (1.0e-12f));
        const FloatOct ratioRight = peakRight / (meanRight + FloatOct::fill (1.0e-12f));
        const FloatOct presenceLeft = peakLeft / (peakLeft + FloatOct::fill (3.16228e-5f));
        const FloatOct presenceRight = peakRight / (peakRight + FloatOct::fill (3.16228e-5f));
        const FloatOct unlinked = one - link;
        const FloatOct letGoScaleLeft = (one - shapedBalance (balanceLeft)) * unlinked;
        const FloatOct letGoScaleRight = (one - shapedBalance (balanceRight)) * unlinked;
        storeInterleaved (letGoScaleLeft, letGoScaleRight, letGoPairs + 2 * first);

        const FloatOct maxTransient = FloatOct::fill (maxTransientCutDb);
        const FloatOct transientLeft = (shapedRatio (ratioLeft) * maxTransient) * presenceLeft;
        const FloatOct transientRight = (shapedRatio (ratioRight) * maxTransient) * presenceRight;
        const FloatOct letGoLeft = letGoScaleLeft * shaped (transientRight / maxTransient);
        const FloatOct letGoRight = letGoScaleRight * shaped (transientLeft / maxTransient);
        storeInterleaved (linkedTargetOfFinite (transientLeft, largerOf (transientLeft, transientRight), letGoLeft, link, maxTransient),
                          linkedTargetOfFinite (transientRight, largerOf (transientRight, transientLeft), letGoRight, link, maxTransient),
                          transientTargets + 2 * first);
        const FloatOct releaseBase = FloatOct::fill (transientRelease);
        const FloatOct releaseSpan = FloatOct::fill (quickRelease - transientRelease);
        storeInterleaved (releaseBase + letGoLeft * releaseSpan, releaseBase + letGoRight * releaseSpan, transientReleases + 2 * first);
    }

    // The cuts' constants.
    const FloatOct maxCut = FloatOct::load (maxCutOfLane);
    const FloatOct attack = FloatOct::fill (cutAttack);
    const FloatOct releaseShort = FloatOct::fill (cutReleaseShort);
    const FloatOct releaseSpan = FloatOct::fill (cutReleaseLong - cutReleaseShort);
    const FloatOct releaseQuick = FloatOct::fill (quickRelease);
    const FloatQuad transientAttackQuad = FloatQuad::fill (transientAttack);
    const FloatQuad oneQuad = FloatQuad::fill (1.0f);
    const __m256i sideIndex = _mm256_setr_epi32 (0, 0, 0, 0, 1, 1, 1, 1);

    // The band cuts' targets and how far each lets go (lane side x 4 + band) of every sample: no
    // recurrence, so they are all ready before the cuts' own recurrence starts.
    alignas (32) float cutTargets[8 * N];
    alignas (32) float cutLetGo[8 * N];
    for (int i = 0; i < n; ++i)
    {
        const FloatOct dryPower = FloatOct::load (bandEnvelopes + 16 * i);
        const FloatOct wetPower = FloatOct::load (bandEnvelopes + 16 * i + 8);
        const BandCutTargets t = bandCutTargetsOfFinite (dryPower, wetPower, maxCut,
                                                         lanesPicked (pairInEveryLane (letGoPairs + 2 * i), sideIndex),
                                                         FloatOct::fill (linkOf[i]));
        t.target.store (cutTargets + 8 * i);
        t.letGo.store (cutLetGo + 8 * i);
    }

    // Sample i's step of the band cuts and of the transient cuts.
    const auto stepCuts = [&] (int i, FloatOct& cut, FloatQuad& cutOfTransient) QN_FOCUS_RUN_LAMBDA {
        const FloatOct target = FloatOct::load (cutTargets + 8 * i);
        const FloatOct letGo = FloatOct::load (cutLetGo + 8 * i);
        const FloatOct slow = releaseShort + shapedOfNonNegative (cut / maxCut) * releaseSpan;
        const FloatOct release = slow + letGo * (releaseQuick - slow);
        cut = movedCutOfNonNegative (cut, target, select (cut > target, release, attack), keptCutBound (target));

        const FloatQuad transientTarget = FloatQuad::loadPair (transientTargets + 2 * i);
        cutOfTransient = movedCutOfNonNegative (cutOfTransient, transientTarget,
                                                select (cutOfTransient > transientTarget,
                                                        FloatQuad::loadPair (transientReleases + 2 * i), transientAttackQuad));
    };

    if (allActive)
    {
        // 4. Focus acts on every sample of the run: the cuts sample by sample, and the shaping
        // chain beside them, skewed so that all eight of its filters step at once: step t runs
        // band b on sample t - b, whose input band b - 1 gave one step before. (Each band's
        // filter still sees its samples in order, each sample its bands in order.) The chain
        // takes its limits on every step: the same bits as the form that takes them only where
        // one would act. Steps 0..2 and n..n + 2 fill and empty the chain; there a lane whose
        // sample lies outside the run keeps its states. The chain's step s runs in the loop's
        // pass s + 2, beside the cuts of sample s + 2 and the gains of sample s: the gains' input
        // is then a whole pass old, so neither they nor the chain wait on the cut recurrence,
        // and a pass is done soon after its cut is (which keeps the next passes in reach).
        alignas (32) float chainOut[2 * N];            // band 3's output: left, right of each sample
        alignas (32) float transientExponents[2 * N]; // left, right
        for (int i = n; i < n + 3; ++i)
            wetPairs[2 * i] = wetPairs[2 * i + 1] = 0.0f;
        for (int i = n; i < padded; ++i)
            chainOut[2 * i] = chainOut[2 * i + 1] = transientExponents[2 * i] = transientExponents[2 * i + 1] = 0.0f;

        const FloatOct a1 = FloatOct::load (shaper.a1.data());
        const FloatOct a2 = FloatOct::load (shaper.a2.data());
        const FloatOct a3 = FloatOct::load (shaper.a3.data());
        const FloatOct k = FloatOct::load (shaper.k.data());
        const FloatOct two = FloatOct::fill (2.0f);
        const FloatOct upper = FloatOct::fill (32.0f);
        const FloatOct lower = FloatOct::fill (-32.0f);
        // Lanes 2..7 take lanes 0..5: each band's input is the band before it.
        const __m256i chainIndex = _mm256_setr_epi32 (0, 1, 0, 1, 2, 3, 4, 5);
        const __m256i bandOfLane = _mm256_setr_epi32 (0, 0, 1, 1, 2, 2, 3, 3);
        FloatOct s1 = FloatOct::load (shaper.ic1eq.data());
        FloatOct s2 = FloatOct::load (shaper.ic2eq.data());
        FloatOct chain = zero;
        // The losses (lane band x 2 + side) of the last three samples.
        FloatOct lossBack1 = zero, lossBack2 = zero, lossBack3 = zero;
        FloatOct cut = FloatOct::load (bandCut.data());
        FloatQuad cutOfTransient = FloatQuad::loadPair (transientCut.data());

        FloatOct cutBefore = cut; // at the start of pass t, the cut of sample t - 2
        for (int t = 0; t < n + 5; ++t)
        {
            // The gains of the cuts of sample t - 2.
            FloatOct loss = zero;
            if (t >= 2 && t <= n + 1)
            {
                // -g dB as a gain: exp (-dbToNeper x amount x g), each cut's exponent rounded as float first.
                const FloatQuad exponentPerDb = FloatQuad::fill (exponentPerDbOf[t - 2]);
                const FloatQuad lossLeft = focusgain::expOfLanesWide (exponentPerDb * cutBefore.low()) - oneQuad;
                const FloatQuad lossRight = focusgain::expOfLanesWide (exponentPerDb * cutBefore.high()) - oneQuad;
                loss = FloatOct::of (interleavedLow (lossLeft, lossRight), interleavedHigh (lossLeft, lossRight));
            }

            cutBefore = cut;
            if (t < n)
            {
                const int i = t;
                stepCuts (i, cut, cutOfTransient);
                (FloatQuad::fill (exponentPerDbOf[i]) * cutOfTransient).storePair (transientExponents + 2 * i);
            }
            if (t < 2)
                continue;

            // The shaping chain's step s, whose band 0 takes the gains just found.
            const int s = t - 2;
            const FloatOct skewedLoss = blended<0xC0> (blended<0x30> (blended<0x0C> (loss, lossBack1), lossBack2), lossBack3);
            lossBack3 = lossBack2;
            lossBack2 = lossBack1;
            lossBack1 = loss;

            const FloatOct input = blended<0x03> (lanesPicked (chain, chainIndex), pairInEveryLane (wetPairs + 2 * s));
            const FloatOct d = input - s2;
            const FloatOct bandOut = a1 * s1 + a2 * d;
            const FloatOct low = a2 * s1 + s2 + a3 * d;
            const FloatOct next1 = flushed (two * bandOut - s1);
            const FloatOct next2 = flushed (two * low - s2);
            const FloatOct y = flushed (k * bandOut);
            chain = smallerOf (largerOf (input + y * skewedLoss, lower), upper);
            if (s >= 3 && s < n)
            {
                s1 = next1;
                s2 = next2;
            }
            else
            {
                const __m256i sample = _mm256_sub_epi32 (_mm256_set1_epi32 (s), bandOfLane);
                const OctMask inRun { _mm256_castsi256_ps (_mm256_andnot_si256 (_mm256_cmpgt_epi32 (_mm256_setzero_si256(), sample),
                                                                                _mm256_cmpgt_epi32 (_mm256_set1_epi32 (n), sample))) };
                s1 = select (inRun, next1, s1);
                s2 = select (inRun, next2, s2);
            }
            if (s >= 3)
                storeTopPair (chain, chainOut + 2 * (s - 3));
        }
        s1.store (shaper.ic1eq.data());
        s2.store (shaper.ic2eq.data());
        cut.store (bandCut.data());
        cutOfTransient.storePair (transientCut.data());

        // 5. The transient gains (an exponential of a value not above 0, so within [0, 1]: the
        // product stays within +-32), and where the dry is centred, the wet's own side signal
        // brought back; eight samples at a time.
        const FloatOct largest = FloatOct::fill (largestFloat);
        const FloatOct half = FloatOct::fill (0.5f);
        for (int g = 0; g < groups; ++g)
        {
            const int first = g * 8;
            const float* e = transientExponents + 2 * first;
            const FloatOct gainA = FloatOct::of (focusgain::expOfLanesWide (FloatQuad::load (e)), focusgain::expOfLanesWide (FloatQuad::load (e + 4)));
            const FloatOct gainB = FloatOct::of (focusgain::expOfLanesWide (FloatQuad::load (e + 8)), focusgain::expOfLanesWide (FloatQuad::load (e + 12)));
            const FloatOct outA = FloatOct::load (chainOut + 2 * first) * gainA;
            const FloatOct outB = FloatOct::load (chainOut + 2 * first + 8) * gainB;
            const FloatOct left = firstOfPairs (outA, outB);
            const FloatOct right = secondOfPairs (outA, outB);

            const FloatOct centre = FloatOct::load (centreOf + first);
            const FloatOct mid = half * (left + right);
            FloatOct side = half * (left - right);
            const FloatOct sideIn = half * (FloatOct::load (wetOfSide[0] + first) - FloatOct::load (wetOfSide[1] + first));
            side = side + (((sideIn - side) * FloatOct::fill (0.85f)) * centre) * FloatOct::load (amountOf + first);
            const OctMask centred = centre > zero;
            alignas (32) float result[2][8];
            select (centred, clamped32 (mid + side, largest), left).store (result[0]);
            select (centred, clamped32 (mid - side, largest), right).store (result[1]);
            const int count = std::min (8, n - first);
            std::memcpy (wetLeft + first, result[0], static_cast<size_t> (count) * sizeof (float));
            std::memcpy (wetRight + first, result[1], static_cast<size_t> (count) * sizeof (float));
        }
        return;
    }

    // 4. Some samples of the run with Focus at 0: per sample, the cuts, their gains, the shaping.
    {
        FloatOct cut = FloatOct::load (bandCut.data());
        FloatQuad cutOfTransient = FloatQuad::loadPair (transientCut.data());

        for (int i = 0; i < n; ++i)
        {
            stepCuts (i, cut, cutOfTransient);

            SampleGains g;
            const float amount = amountOf[i];
            g.wet[0] = wetPairs[2 * i];
            g.wet[1] = wetPairs[2 * i + 1];
            g.bypass[0] = bypass[0][i];
            g.bypass[1] = bypass[1][i];
            g.amount = amount;
            g.centre = centreOf[i];
            g.active = amount > 0.0f;
            if (g.active)
            {
                const FloatQuad exponentPerDb = FloatQuad::fill (-dbToNeper * amount);
                g.setBandLosses (focusgain::expOfLanesWide (exponentPerDb * cut.low()) - oneQuad,
                                 focusgain::expOfLanesWide (exponentPerDb * cut.high()) - oneQuad);
                g.transientGain = focusgain::expOfLanesWide (exponentPerDb * cutOfTransient);
            }
            const StereoPair out = shape (g);
            wetLeft[i] = out.left;
            wetRight[i] = out.right;
        }
        cut.store (bandCut.data());
        cutOfTransient.storePair (transientCut.data());
    }
}
