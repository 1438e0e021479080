SELECT 'It''s', [a]]b], "SELECT", `x\`y` FROM t -- note
WHERE a<>b AND c||d <= 1E+5 OR e = .5